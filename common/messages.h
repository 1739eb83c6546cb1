#pragma once
// Window-message numbers shared by engines, workers and pages, and the
// product's texts.
#include <cstdint>
#include <string_view>

namespace halvern {

// First message number free for the application's own use.
constexpr uint32_t kUserMessageBase = 0x0400;

// Progress from engines and workers to their page: position in wParam.
constexpr uint32_t UWM_PROGRESS_SETPOS = kUserMessageBase + 1;
// Progress range: low in wParam, high in lParam.
constexpr uint32_t UWM_PROGRESS_SETRANGE = kUserMessageBase + 2;
// The tree control's label click: hit-test flags in wParam, item in lParam.
constexpr uint32_t UWM_TREE_ITEM_CLICK = kUserMessageBase + 0x75;

// Caption of every page but the scan page, and title of the message boxes.
constexpr std::u16string_view kProductTitle = u"Corvane Halvern-x64(Revo) v22.0";
// Title of the low-level messages that have no owner page.
constexpr std::u16string_view kApplicationName = u"Halvern";
// Settings name standing in for the registry key; nothing is stored under it.
constexpr std::u16string_view kSettingsName = u"CorvaneHalvernFullx32V5.0";
// Single-instance lock name.
constexpr std::u16string_view kSingleInstanceName = u"Global\\{CORVANEHALVERN.0_EXE_RUNNING1}";

}  // namespace halvern
