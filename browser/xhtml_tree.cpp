/*
 * Shows a tree of records in a Qt view: a model adapter turns item handles into Qt indexes, a
 * delegate paints the items, and the view turns clicks and keys into changes of the records.
 * Structural changes are bracketed by the model's begin and end calls. Rows inserted by a worker
 * are counted per parent in m_unshown until showInsertedRows announces them; inserting, deleting,
 * expanding and selecting on the interface thread call that first, so that row numbers agree on
 * both sides. Where both locks are needed, m_unshownLock is taken before the records' own lock.
 */
#include "browser/xhtml_tree.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "browser/system_image_list.h"
#include "common/messages.h"
#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern {

using platform::callOnUi;
using platform::toQString;

namespace {

// Item layout inside the item's rectangle, in pixels from its left edge.
constexpr int kStateLeft = 1;
constexpr int kStateSize = 16;
// With these values the image starts at 1 + 16 + 2 = 19 and the label at 19 + 16 + 3 = 38.
// Painting, size hints and hit tests share the constants, so a change here moves all three
// together.
constexpr int kImageLeft = kStateLeft + kStateSize + 2;
constexpr int kImageSize = 16;
constexpr int kLabelLeft = kImageLeft + kImageSize + 3;
// Applied on both sides of the text, so the highlight is 6 pixels wider than the text itself.
constexpr int kLabelPadding = 3;

// The lowest byte is red, then green, then blue: 0x0000ff gives pure red and 0xff0000 pure blue.
QColor colorOf(RgbColor rgb) { return QColor(int(rgb & 0xff), int((rgb >> 8) & 0xff), int((rgb >> 16) & 0xff)); }

}  // namespace

// The Qt model over the records: one column, items addressed by handle.
class TreeItemModel : public QAbstractItemModel {
public:
    TreeItemModel(CheckTreeModel& records, CXHtmlTree* tree) : QAbstractItemModel(tree), m_records(records), m_tree(tree) {}

    // The handle travels in the index's internalId, which is how the other methods find the record
    // again without a pointer that a deletion could leave dangling. A row outside the parent's
    // children gives an invalid index.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (column != 0) return {};
        const TreeItem item = m_records.ChildAt(parent.isValid() ? TreeItem(parent.internalId()) : kTreeRoot, row);
        return item == kNoTreeItem ? QModelIndex() : createIndex(row, 0, quintptr(item));
    }
    // A top-level item has kTreeRoot as its parent and an unknown item has none; indexFor turns
    // both into the invalid index, which Qt reads as the top of the tree.
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        const TreeItem parent = m_records.GetParentItem(TreeItem(child.internalId()));
        return indexFor(parent);
    }
    // Answers with the announced rows, not with the records' full count. Qt must not see a row
    // before beginInsertRows has named it, and a worker may already have added more.
    int rowCount(const QModelIndex& parent) const override {
        if (parent.column() > 0) return 0;
        return m_tree->shownChildCount(parent.isValid() ? TreeItem(parent.internalId()) : kTreeRoot);
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    bool hasChildren(const QModelIndex& parent) const override { return rowCount(parent) > 0; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        return toQString(m_records.GetItemText(TreeItem(index.internalId())));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Deliberately without ItemIsUserCheckable: Qt must not flip checks.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // The row is looked up at each call because deletions move later siblings up; an index kept
    // from earlier may carry an outdated row.
    QModelIndex indexFor(TreeItem item) const {
        if (item == kTreeRoot) return {};
        const int32_t row = m_records.RowOf(item);
        return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(item));
    }

    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::beginResetModel;
    using QAbstractItemModel::dataChanged;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endRemoveRows;
    using QAbstractItemModel::endResetModel;

private:
    CheckTreeModel& m_records;
    // Asked for the shown counts, which can lag behind the counts in m_records.
    CXHtmlTree* m_tree;
};

// Draws an item: check picture, image, text.
class TreeItemDelegate : public QStyledItemDelegate {
public:
    explicit TreeItemDelegate(CXHtmlTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    // Works from one ViewOf snapshot, so a worker changing the record during the painting cannot
    // mix old and new values. An item that is gone by then is left unpainted.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const TreeItem item = m_tree->itemAt(index);
        const TreeItemView view = m_tree->records().ViewOf(item);
        if (!view.valid) return;
        const QRect rect = option.rect;
        const QPalette& palette = m_tree->palette();
        painter->save();
        painter->fillRect(rect, palette.color(QPalette::Base));

        if (view.statePicture != kPictureNone) {
            QStyleOptionButton box;
            // The box is 14 pixels square. In a row 18 high its top offset is (18 - 16) / 2 + 1 =
            // 2, which leaves 2 pixels free above and below.
            box.rect = QRect(rect.left() + kStateLeft, rect.top() + (rect.height() - kStateSize) / 2 + 1,
                             kStateSize - 2, kStateSize - 2);
            // The hot mark is added on top of the picture number, so it is masked off here and
            // tested separately below.
            const int32_t picture = view.statePicture & 7;
            box.state = QStyle::State_Enabled;
            box.state |= picture == kPictureChecked  ? QStyle::State_On
                         : picture == kPictureMixed ? QStyle::State_NoChange
                                                    : QStyle::State_Off;
            if (view.statePicture & kPictureHotOffset) box.state |= QStyle::State_MouseOver;
            m_tree->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_tree);
        }
        const bool selected = option.state & QStyle::State_Selected;
        if (const ImageList* images = m_tree->m_images) {
            const QPixmap picture = images->picture(selected ? view.selectedImage : view.image);
            if (!picture.isNull())
                painter->drawPixmap(QRect(rect.left() + kImageLeft, rect.top() + (rect.height() - kImageSize) / 2,
                                          kImageSize, kImageSize),
                                    picture);
        }
        const QString text = toQString(view.text);
        const QFontMetrics metrics(option.font);
        // Only the label is highlighted when selected, not the whole row. LabelRect repeats this
        // arithmetic for hit tests, so the two must change together.
        QRect label(rect.left() + kLabelLeft, rect.top(), metrics.horizontalAdvance(text) + 2 * kLabelPadding,
                    rect.height());
        // A selected item loses its own colour further down, since the highlight's text colour
        // replaces it.
        QColor ink = view.textColor == kDefaultTextColor ? palette.color(QPalette::Text) : colorOf(view.textColor);
        if (selected) {
            painter->fillRect(label, palette.color(QPalette::Highlight));
            ink = palette.color(QPalette::HighlightedText);
        }
        painter->setFont(option.font);
        painter->setPen(ink);
        painter->drawText(label.adjusted(kLabelPadding, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          text);
        painter->restore();
    }

    // A text 100 pixels wide asks for 38 + 100 + 6 + 2 = 146 pixels. The minimum height of 18
    // leaves room for the 16-pixel pictures even with a small font.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = toQString(m_tree->records().GetItemText(m_tree->itemAt(index)));
        const QFontMetrics metrics(option.font);
        return QSize(kLabelLeft + metrics.horizontalAdvance(text) + 2 * kLabelPadding + 2,
                     std::max(18, metrics.height() + 2));
    }

private:
    CXHtmlTree* m_tree;
};

CXHtmlTree::CXHtmlTree(QWidget* parent)
    : QTreeView(parent),
      m_bCheckBoxes(m_records.m_bCheckBoxes),
      m_bPropagateChecks(m_records.m_bPropagateChecks),
      m_bToolTips(m_records.m_bToolTips),
      m_bSelectOnCheck(m_records.m_bSelectOnCheck),
      m_bReadOnly(m_records.m_bReadOnly) {
    // The model and the delegate get this widget as their QObject parent, which deletes them along
    // with it.
    m_model = new TreeItemModel(m_records, this);
    setModel(m_model);
    setItemDelegate(new TreeItemDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(false);  // every expansion goes through userExpand
    setExpandsOnDoubleClick(false);
    // Lets Qt measure one row and use its height for the rest, which keeps large trees fast; it
    // relies on sizeHint giving the same height for each item in the view's font.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    // The column grows to its widest item rather than to the viewport, so that long names bring up
    // the horizontal scroll bar.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    SetImageList(GetSystemImageList());
}

CXHtmlTree::~CXHtmlTree() = default;

void CXHtmlTree::Initialize() {
    callOnUi([this] {
        m_model->beginResetModel();
        {
            // The records and the pending counts are emptied under one lock, so a worker's insert
            // falls wholly before or wholly after the reset. The lock is released before
            // endResetModel, because the view then asks for row counts and shownChildCount takes
            // the same lock.
            std::lock_guard guard(m_unshownLock);
            m_records.Initialize();
            m_unshown.clear();
        }
        m_model->endResetModel();
    });
}

// With 10 children in the records and 3 of them unannounced the view is told 7. Workers append at
// the end, so the hidden rows are the last ones.
int32_t CXHtmlTree::shownChildCount(TreeItem parent) const {
    std::lock_guard guard(m_unshownLock);
    const int32_t count = m_records.ChildCount(parent);
    const auto it = m_unshown.find(parent);
    return it == m_unshown.end() ? count : std::max(0, count - it->second);
}

// Works on a copy of the pending counts, since the lock cannot be held while Qt calls back for row
// counts. Rows that a worker adds meanwhile stay pending for a later call.
void CXHtmlTree::showInsertedRows() {
    std::vector<std::pair<TreeItem, int32_t>> pending;
    {
        std::lock_guard guard(m_unshownLock);
        if (m_unshown.empty()) return;
        pending.assign(m_unshown.begin(), m_unshown.end());
    }
    // Parents before their children: a parent's handle is the smaller one,
    // so every parent announced here is known to the view before its rows.
    for (const auto& [parent, rows] : pending) {
        // A parent deleted since the copy was made has no index to announce rows under.
        if (parent != kTreeRoot && !m_records.Contains(parent)) continue;
        // Say 10 rows are shown, 5 were copied as pending and 2 more have arrived since: the
        // records hold 17, 7 are unshown, so first is 10 and rows 10 to 14 are announced.
        const int32_t first = shownChildCount(parent);
        m_model->beginInsertRows(indexOf(parent), first, first + rows - 1);
        {
            std::lock_guard guard(m_unshownLock);
            auto it = m_unshown.find(parent);
            // Takes off only the announced rows, which leaves 2 in the example above. This must
            // happen between the begin and end calls, because Qt expects the new row count once
            // endInsertRows runs.
            if (it != m_unshown.end() && (it->second -= rows) <= 0) m_unshown.erase(it);
        }
        m_model->endInsertRows();
    }
    viewport()->update();
}

void CXHtmlTree::SetImageList(const ImageList* images) {
    callOnUi([this, images] {
        // Only the pointer is kept, so the list must outlive its use by the painting.
        m_images = images;
        viewport()->update();
    });
}

QModelIndex CXHtmlTree::indexOf(TreeItem item) const { return m_model->indexFor(item); }

TreeItem CXHtmlTree::itemAt(const QModelIndex& index) const {
    return index.isValid() ? TreeItem(index.internalId()) : kNoTreeItem;
}

// Takes one of two paths by thread. Both append the item as the parent's last child and return its
// handle, or kNoTreeItem if the parent is unknown.
TreeItem CXHtmlTree::InsertItem(std::u16string_view text, int32_t image, int32_t selectedImage, TreeItem parent,
                                TreeItemData data) {
    if (!platform::onUiThread()) {
        // A worker's rows are shown in blocks: the records take the item at
        // once, the view hears of it with the next postLatest call.
        TreeItem item = kNoTreeItem;
        {
            // Insert and count form one step under the lock; otherwise the view could count the
            // new row before it is announced.
            std::lock_guard guard(m_unshownLock);
            item = m_records.InsertItem(text, image, selectedImage, parent, data);
            if (item != kNoTreeItem) ++m_unshown[parent];
        }
        if (item != kNoTreeItem)
            platform::postLatest(&m_unshown, [tree = QPointer<CXHtmlTree>(this)] {
                if (tree) tree->showInsertedRows();
            });
        return item;
    }
    return callOnUi([&]() -> TreeItem {
        // Earlier worker rows have to be announced first, as the new row's number counts them too.
        showInsertedRows();
        // Checked before beginInsertRows, because a begin call without a row that really arrives
        // would leave Qt's picture of the tree wrong.
        if (parent != kTreeRoot && !m_records.Contains(parent)) return kNoTreeItem;
        const int32_t row = m_records.ChildCount(parent);
        m_model->beginInsertRows(indexOf(parent), row, row);
        const TreeItem item = m_records.InsertItem(text, image, selectedImage, parent, data);
        m_model->endInsertRows();
        // The new item can change the check pictures of its ancestors, which the row signals do
        // not cover.
        if (m_bPropagateChecks) viewport()->update();
        return item;
    });
}

// Removing the one row takes the whole branch below it out of the view as well. An unknown item is
// ignored.
void CXHtmlTree::DeleteItem(TreeItem item) {
    callOnUi([&] {
        showInsertedRows();
        const int32_t row = m_records.RowOf(item);
        if (row < 0) return;
        // The parent is looked up while the record still exists; after DeleteItem it could no
        // longer be found.
        m_model->beginRemoveRows(indexOf(m_records.GetParentItem(item)), row, row);
        m_records.DeleteItem(item);
        m_model->endRemoveRows();
        viewport()->update();
    });
}

void CXHtmlTree::DeleteAllItems() {
    callOnUi([&] {
        // Collapsing and scrolling back happen while the items still exist, before the reset makes
        // their indexes invalid.
        collapseAll();
        horizontalScrollBar()->setValue(0);
        m_model->beginResetModel();
        {
            std::lock_guard guard(m_unshownLock);
            m_records.DeleteAllItems();
            m_unshown.clear();
        }
        m_model->endResetModel();
    });
}

// Pending rows come first, as dataChanged may only name a row that the view already knows.
void CXHtmlTree::refreshItem(TreeItem item) {
    showInsertedRows();
    const QModelIndex index = indexOf(item);
    if (index.isValid()) emit m_model->dataChanged(index, index);
}

bool CXHtmlTree::SetItemText(TreeItem item, std::u16string_view text) {
    return callOnUi([&] {
        const bool done = m_records.SetItemText(item, text);
        if (done) refreshItem(item);
        return done;
    });
}

bool CXHtmlTree::SetItemData(TreeItem item, TreeItemData data) {
    // Nothing is redrawn, since the data value takes no part in painting.
    return callOnUi([&] { return m_records.SetItemData(item, data); });
}

RgbColor CXHtmlTree::SetItemTextColor(TreeItem item, RgbColor color) {
    // The worker does not wait here. The previous colour comes straight from the records, which
    // answer 0 for an unknown item.
    if (!platform::onUiThread()) {
        // A worker colours the items it inserts: drawn with its next block.
        const RgbColor previous = m_records.SetItemTextColor(item, color);
        platform::postLatest(&m_unshown, [tree = QPointer<CXHtmlTree>(this)] {
            if (tree) tree->showInsertedRows();
        });
        return previous;
    }
    return callOnUi([&] {
        const RgbColor previous = m_records.SetItemTextColor(item, color);
        refreshItem(item);
        return previous;
    });
}

void CXHtmlTree::SetCheck(TreeItem item, bool checked) {
    callOnUi([&] {
        m_records.SetCheck(item, checked);
        // Repaints everything visible, because with propagation one check can change items both
        // above and below.
        viewport()->update();
    });
}

// The records decide first and the view copies the resulting state, so a Toggle is resolved in one
// place only. An item without children gives false and leaves the view as it was.
bool CXHtmlTree::Expand(TreeItem item, ExpandCode code) {
    return callOnUi([&] {
        showInsertedRows();
        if (!m_records.Expand(item, code)) return false;
        setExpanded(indexOf(item), m_records.IsExpanded(item));
        return true;
    });
}

// Returns kNoTreeItem when nothing is current.
TreeItem CXHtmlTree::GetSelectedItem() const {
    return callOnUi([&] { return itemAt(currentIndex()); });
}

bool CXHtmlTree::SelectItem(TreeItem item) {
    return callOnUi([&] {
        // Lets a row that a worker has just inserted be selected at once.
        showInsertedRows();
        const QModelIndex index = indexOf(item);
        if (!index.isValid()) return false;
        setCurrentIndex(index);
        return true;
    });
}

// Covers the full row height, so a click just above or below the drawn box still counts as on it.
QRect CXHtmlTree::StateIconRect(TreeItem item) const {
    const QRect rect = visualRect(indexOf(item));
    return QRect(rect.left() + kStateLeft, rect.top(), kStateSize, rect.height());
}

// For an item starting at x = 20 with a text 50 pixels wide the label runs from 58 and is 56 wide.
QRect CXHtmlTree::LabelRect(TreeItem item) const {
    const QRect rect = visualRect(indexOf(item));
    const QString text = toQString(m_records.GetItemText(item));
    return QRect(rect.left() + kLabelLeft, rect.top(),
                 fontMetrics().horizontalAdvance(text) + 2 * kLabelPadding, rect.height());
}

// Returns exactly one flag, which is why callers compare it with == instead of testing bits. The
// item pointer may be null if only the flag is wanted.
uint32_t CXHtmlTree::HitTest(const QPoint& point, TreeItem* item) const {
    const QModelIndex index = indexAt(point);
    // indexAt answers only inside the item's rectangle; the indent and
    // button lie to its left on the same row.
    QModelIndex rowIndex = index;
    if (!rowIndex.isValid()) {
        // Tries the right edge of the viewport first, then probes rightwards from the point in
        // steps of 8 pixels. If no probe meets a row, the answer is kTreeHitNowhere.
        rowIndex = indexAt(QPoint(viewport()->width() - 1, point.y()));
        for (int x = point.x(); !rowIndex.isValid() && x < viewport()->width(); x += 8)
            rowIndex = indexAt(QPoint(x, point.y()));
    }
    const TreeItem hit = itemAt(rowIndex);
    if (item) *item = hit;
    if (hit == kNoTreeItem) return kTreeHitNowhere;
    const QRect rect = visualRect(rowIndex);
    const int x = point.x();
    if (x < rect.left()) {
        // The button takes the last indentation step before the item. With the item at 40 and an
        // indentation of 20, x from 20 to 39 is the button and anything further left is indent; an
        // item without children has indent only.
        const bool onButton = x >= rect.left() - indentation() && m_records.ItemHasChildren(hit);
        return onButton ? kTreeHitOnItemButton : kTreeHitOnItemIndent;
    }
    const int dx = x - rect.left();
    // Measured from the item's left edge, 1 to 16 is the check box, 19 to 34 the image and 38
    // onwards the label. The gaps between them, and the box area while check boxes are off, end up
    // as kTreeHitOnItemRight.
    if (m_records.m_bCheckBoxes && dx >= kStateLeft && dx < kStateLeft + kStateSize) return kTreeHitOnItemStateIcon;
    if (dx >= kImageLeft && dx < kImageLeft + kImageSize) return kTreeHitOnItemIcon;
    if (LabelRect(hit).contains(point)) return kTreeHitOnItemLabel;
    return kTreeHitOnItemRight;
}

// The signal goes out before the records are asked, so that children added by its receiver count:
// Expand refuses an item that is still empty afterwards.
void CXHtmlTree::userExpand(TreeItem item, ExpandCode code) {
    if (!m_records.Contains(item)) return;
    emit itemExpanding(item, code);
    // The page may have replaced the children meanwhile.
    if (!m_records.Contains(item)) return;
    if (m_records.Expand(item, code)) setExpanded(indexOf(item), m_records.IsExpanded(item));
}

void CXHtmlTree::expandAllBelow(TreeItem item) {
    // Explicit stack; each expansion may add children (lazy fill).
    std::vector<TreeItem> pending{item};
    // Caps the walk at a million items, so that it ends even if each expansion keeps adding
    // children.
    size_t guard = 0;
    while (!pending.empty() && guard++ < 1000000) {
        const TreeItem at = pending.back();
        pending.pop_back();
        if (!m_records.ItemHasChildren(at)) continue;
        userExpand(at, ExpandCode::Expand);
        // The children are read after userExpand, which picks up those filled in during the
        // signal.
        for (TreeItem child = m_records.GetChildItem(at); child != kNoTreeItem;
             child = m_records.GetNextSiblingItem(child))
            pending.push_back(child);
    }
}

// The read-only option stops the user here; SetCheck called from code does not look at it.
void CXHtmlTree::toggleByUser(TreeItem item) {
    if (!m_records.m_bCheckBoxes || m_records.m_bReadOnly || !m_records.Contains(item)) return;
    // The inverse of the item's own flag: a mixed folder becomes checked.
    m_records.SetCheck(item, !m_records.GetOwnCheck(item));
    viewport()->update();
}

// Stops at the first ancestor that takes messages. Without one the click is dropped silently.
void CXHtmlTree::sendItemClick(TreeItem item) {
    for (QWidget* at = parentWidget(); at != nullptr; at = at->parentWidget()) {
        if (auto* target = dynamic_cast<MessageTarget*>(at)) {
            target->sendMessage(UWM_TREE_ITEM_CLICK, kTreeHitOnItemLabel, int64_t(item));
            return;
        }
    }
}

// The base class is not called, so Qt's own selection and expansion on a press do not happen. A
// right click only selects.
void CXHtmlTree::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    TreeItem item = kNoTreeItem;
    const uint32_t flags = HitTest(event->position().toPoint(), &item);
    if (event->button() == Qt::RightButton) {
        if (m_records.GetRootItem() == kNoTreeItem) return;  // an empty tree does nothing
        if (item != kNoTreeItem) setCurrentIndex(indexOf(item));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (item == kNoTreeItem) return;
    if (flags == kTreeHitOnItemButton) {
        userExpand(item, ExpandCode::Toggle);
    } else if (flags == kTreeHitOnItemStateIcon && !m_records.m_bReadOnly) {
        toggleByUser(item);
        // Must follow the toggle, because changing the check clears the hot mark of the items it
        // touches.
        m_records.SetHotItem(item);
    }
    // The expansion signal may have led to the item's deletion, so it is looked up again before
    // being selected.
    if (m_records.Contains(item) &&
        (flags != kTreeHitOnItemStateIcon || m_records.m_bSelectOnCheck))
        setCurrentIndex(indexOf(item));
    if (flags == kTreeHitOnItemLabel) sendItemClick(item);
    viewport()->update();
}

// Accepted without passing it to the base class, which would otherwise act on the release after a
// press it never saw.
void CXHtmlTree::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void CXHtmlTree::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// Qt delivers the second press of a double click here instead of to mousePressEvent. A double
// click on a check box therefore flips it once, while one on the button toggles the expansion
// twice.
void CXHtmlTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    TreeItem item = kNoTreeItem;
    const uint32_t flags = HitTest(event->position().toPoint(), &item);
    // Sent even when no item was hit, so receivers must expect kNoTreeItem. They may also delete
    // the item, hence the lookup that follows.
    emit itemDoubleClicked(item);
    if (item == kNoTreeItem || !m_records.Contains(item)) return;
    const bool onItem = flags == kTreeHitOnItemIcon || flags == kTreeHitOnItemLabel ||
                        flags == kTreeHitOnItemStateIcon || flags == kTreeHitOnItemButton;
    if (onItem && m_records.ItemHasChildren(item)) userExpand(item, ExpandCode::Toggle);
}

// A case that returns has consumed the key; one that breaks passes it on to keyDown and then to
// Qt's own handling.
void CXHtmlTree::keyPressEvent(QKeyEvent* event) {
    const TreeItem selected = itemAt(currentIndex());
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Space:
            if (m_records.m_bCheckBoxes && !m_records.m_bReadOnly) {
                if (selected != kNoTreeItem) toggleByUser(selected);
                return;  // swallowed even with nothing selected
            }
            break;
        case Qt::Key_Right:
            // No test for an empty selection is needed, as ItemHasChildren answers false for
            // kNoTreeItem. On an open or childless item the key goes on to Qt's navigation.
            if (m_records.ItemHasChildren(selected) && !m_records.IsExpanded(selected)) {
                userExpand(selected, ExpandCode::Expand);
                return;
            }
            break;
        case Qt::Key_Left:
            if (m_records.ItemHasChildren(selected) && m_records.IsExpanded(selected)) {
                userExpand(selected, ExpandCode::Collapse);
                return;
            }
            break;
        case Qt::Key_Asterisk:
            if (keypad && selected != kNoTreeItem) {
                expandAllBelow(selected);
                // Expanding can push the starting item out of sight. It is scrolled back first,
                // then any sideways movement from that is undone.
                scrollTo(indexOf(selected));
                horizontalScrollBar()->setValue(0);
                return;
            }
            break;
        case Qt::Key_Plus:
            if (keypad && selected != kNoTreeItem) {
                // The key is consumed on an item without children too, it just has no effect
                // there.
                if (m_records.ItemHasChildren(selected)) userExpand(selected, ExpandCode::Expand);
                return;
            }
            break;
        case Qt::Key_Minus:
            if (keypad && selected != kNoTreeItem) {
                if (m_records.ItemHasChildren(selected)) userExpand(selected, ExpandCode::Collapse);
                return;
            }
            break;
        default: break;
    }
    // Sent before the base class acts, so a receiver still sees the selection from before the key
    // moved it.
    emit keyDown(event->key());
    QTreeView::keyPressEvent(event);
}

}  // namespace halvern
