/*
 * Registers the Qt test environment with GoogleTest during static initialisation.
 */
#include "tests/support_qt/qt_environment.h"

namespace {
const auto* const g_env = testing::AddGlobalTestEnvironment(new halvern::test::QtTestEnvironment);
}
