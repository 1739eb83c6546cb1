#include "browser/check_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern {

using platform::callOnUi;
using platform::fromQString;
using platform::toQString;

namespace {

constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kBoxLeft = 2;
constexpr int kBoxSize = 14;
constexpr int kTextLeft = kBoxLeft + kBoxSize + 4;

void drawBox(QPainter* painter, QWidget* widget, const QRect& box, int32_t image) {
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled | (image == 2 ? QStyle::State_On : QStyle::State_Off);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, widget);
}

// Column 0 draws the row's check box before its text.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(QTreeWidget* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() != 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int32_t image = index.data(kStateRole).toInt();
        QStyleOptionViewItem rest = option;
        if (image != 0) {
            drawBox(painter, m_list,
                    QRect(option.rect.left() + kBoxLeft, option.rect.top() + (option.rect.height() - kBoxSize) / 2,
                          kBoxSize, kBoxSize),
                    image);
            rest.rect.setLeft(option.rect.left() + kTextLeft);
        }
        QStyledItemDelegate::paint(painter, rest, index);
    }

private:
    QTreeWidget* m_list;
};

}  // namespace

CCheckHeadCtrl::CCheckHeadCtrl(CCheckListCtrl* list) : QHeaderView(Qt::Horizontal, list), m_list(list) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionClicked, this, &CCheckHeadCtrl::OnItemClicked);
}

CCheckHeadCtrl::~CCheckHeadCtrl() = default;

void CCheckHeadCtrl::setHeaderImage(int32_t image) {
    if (m_image == image) return;
    m_image = image;
    viewport()->update();
}

void CCheckHeadCtrl::OnItemClicked(int column) {
    if (column != 0 || !m_list->m_bHeaderReady) return;
    const int32_t image = m_image == 1 ? 2 : 1;
    setHeaderImage(image);
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) m_list->userSetCheck(row, image == 2);
}

void CCheckHeadCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0 || m_image == 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section as usual, its text moved right of the box.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const QRect box(rect.left() + 3, rect.top() + (rect.height() - kBoxSize) / 2, kBoxSize, kBoxSize);
    painter->save();
    drawBox(painter, const_cast<CCheckHeadCtrl*>(this), box, m_image);
    painter->restore();
}

CCheckListCtrl::CCheckListCtrl(QWidget* parent) : QTreeWidget(parent) {
    m_header = new CCheckHeadCtrl(this);
    setHeader(m_header);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setColumnCount(0);
    setItemDelegate(new RowDelegate(this));
}

CCheckListCtrl::~CCheckListCtrl() = default;

int CCheckListCtrl::InsertColumn(int column, std::u16string_view heading, int width) {
    return callOnUi([&] {
        const int count = columnCount();
        column = std::clamp(column, 0, count);
        QTreeWidgetItem* head = headerItem();
        QStringList labels;
        for (int i = 0; i < count; ++i) labels << head->text(i);
        labels.insert(column, toQString(heading));
        setColumnCount(count + 1);
        setHeaderLabels(labels);
        // Room for the header's check box before the first heading.
        if (column == 0 && m_bHeaderReady) headerItem()->setText(0, QStringLiteral("     ") + labels[0]);
        setColumnWidth(column, width);
        return column;
    });
}

bool CCheckListCtrl::InitCheckHeader() {
    return callOnUi([&] {
        if (m_bHeaderReady) return true;
        if (columnCount() > 0) headerItem()->setText(0, QStringLiteral("     ") + headerItem()->text(0));
        m_header->setHeaderImage(1);
        m_bHeaderReady = true;
        return true;
    });
}

void CCheckListCtrl::SetCheckBoxes(bool on) {
    callOnUi([&] { m_checkBoxes = on; });
}

int CCheckListCtrl::InsertItem(int row, std::u16string_view text) {
    return callOnUi([&] {
        row = std::clamp(row, 0, topLevelItemCount());
        auto* item = new QTreeWidgetItem();
        item->setText(0, toQString(text));
        item->setData(0, kStateRole, m_checkBoxes ? 1 : 0);
        item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(0));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // never user-checkable
        insertTopLevelItem(row, item);
        if (m_checkBoxes) ++m_uncheckedRows;
        OnItemChanged();
        return row;
    });
}

bool CCheckListCtrl::SetItemText(int row, int column, std::u16string_view text) {
    return callOnUi([&] {
        QTreeWidgetItem* item = topLevelItem(row);
        if (item == nullptr || column < 0 || column >= columnCount()) return false;
        item->setText(column, toQString(text));
        return true;
    });
}

std::u16string CCheckListCtrl::GetItemText(int row, int column) const {
    return callOnUi([&] {
        QTreeWidgetItem* item = topLevelItem(row);
        return item ? fromQString(item->text(column)) : std::u16string();
    });
}

bool CCheckListCtrl::SetItemData(int row, uint64_t data) {
    return callOnUi([&] {
        QTreeWidgetItem* item = topLevelItem(row);
        if (item == nullptr) return false;
        item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
        return true;
    });
}

uint64_t CCheckListCtrl::GetItemData(int row) const {
    return callOnUi([&]() -> uint64_t {
        QTreeWidgetItem* item = topLevelItem(row);
        return item ? item->data(0, kDataRole).toULongLong() : 0;
    });
}

int CCheckListCtrl::GetItemCount() const {
    return callOnUi([&] { return topLevelItemCount(); });
}

bool CCheckListCtrl::DeleteAllItems() {
    return callOnUi([&] {
        clear();
        m_uncheckedRows = 0;
        OnItemChanged();
        return true;
    });
}

int32_t CCheckListCtrl::GetStateImage(int row) const {
    return callOnUi([&] {
        QTreeWidgetItem* item = topLevelItem(row);
        return item ? item->data(0, kStateRole).toInt() : 0;
    });
}

void CCheckListCtrl::setStateLocal(int row, int32_t image) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return;
    const int32_t before = item->data(0, kStateRole).toInt();
    if (before == image) return;
    m_uncheckedRows += (image == 1 ? 1 : 0) - (before == 1 ? 1 : 0);
    item->setData(0, kStateRole, image);
    OnItemChanged();
}

bool CCheckListCtrl::SetStateImage(int row, int32_t image) {
    return callOnUi([&] {
        if (topLevelItem(row) == nullptr) return false;
        setStateLocal(row, image);
        return true;
    });
}

bool CCheckListCtrl::SetCheck(int row, bool checked) { return SetStateImage(row, checked ? 2 : 1); }

bool CCheckListCtrl::GetCheck(int row) const { return GetStateImage(row) == 2; }

void CCheckListCtrl::OnItemChanged() {
    if (!m_bHeaderReady) return;
    m_header->setHeaderImage(m_uncheckedRows > 0 ? 1 : 2);
}

void CCheckListCtrl::userSetCheck(int row, bool checked) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || item->data(0, kStateRole).toInt() == 0) return;
    setStateLocal(row, checked ? 2 : 1);
    const auto treeItem = TreeItem(item->data(0, kDataRole).toULongLong());
    if (m_tree != nullptr && m_bRowsAreTreeItems && treeItem != kNoTreeItem) m_tree->SetCheck(treeItem, checked);
}

QRect CCheckListCtrl::StateIconRect(int row) const {
    const QRect rect = visualRect(indexFromItem(topLevelItem(row), 0));
    return QRect(rect.left() + kBoxLeft, rect.top(), kBoxSize, rect.height());
}

void CCheckListCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(point);
    const int row = item ? indexOfTopLevelItem(item) : -1;
    uint32_t flags = kListHitNowhere;
    int32_t image = 0;
    if (item != nullptr) {
        image = item->data(0, kStateRole).toInt();
        const QRect box = StateIconRect(row);
        flags = image != 0 && point.x() >= box.left() && point.x() < box.right() + 1 ? kListHitOnItemStateIcon
                                                                                     : kListHitOnItemLabel;
    }
    QTreeWidget::mousePressEvent(event);
    // The click is reported first; then the box turns over.
    emit itemClicked(row, flags, image);
    if (flags == kListHitOnItemStateIcon && event->button() == Qt::LeftButton) {
        item = topLevelItem(row);
        if (item != nullptr) userSetCheck(row, item->data(0, kStateRole).toInt() != 2);
    }
}

void CCheckListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is a second click, not an edit.
    mousePressEvent(event);
}

void CCheckListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Space turns the box of the focused row over, and every selected row
        // follows it.
        QTreeWidgetItem* focused = currentItem();
        if (focused != nullptr && focused->data(0, kStateRole).toInt() != 0) {
            const bool checked = focused->data(0, kStateRole).toInt() != 2;
            for (int row = 0; row < topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = topLevelItem(row);
                if (item == focused || item->isSelected()) userSetCheck(row, checked);
            }
        }
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

}  // namespace halvern
