/*
 * Shows a flat list whose rows carry check boxes, with a check-all box in the first column's
 * heading. Row states are 0 for no box, 1 for unchecked and 2 for checked; the list keeps a
 * running count of rows in state 1, and the heading's picture follows from that count. Texts are
 * either stored with a row or fetched from a shared source when needed. Clicks and the space bar
 * also pass the new check to the tree when rows stand for tree items. Methods wrapped in callOnUi
 * run on the interface thread; the others must be called there.
 */
#include "browser/check_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern {

using platform::callOnUi;
using platform::fromQString;
using platform::toQString;

namespace {

// The model hands a row's state image to the delegate under this role. stateChanged reports this
// role alone, so turning a box over does not announce new texts.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kBoxLeft = 2;
constexpr int kBoxSize = 14;
// Text starts 2 + 14 + 4 = 20 pixels from the cell's left edge. StateIconRect builds its strip
// from the same kBoxLeft and kBoxSize, which keeps the clickable area over the drawn box.
constexpr int kTextLeft = kBoxLeft + kBoxSize + 4;

// Image 2 draws ticked and any other value unticked, so callers filter out 0 first; otherwise a
// row without a box would get an empty one.
void drawBox(QPainter* painter, QWidget* widget, const QRect& box, int32_t image) {
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled | (image == 2 ? QStyle::State_On : QStyle::State_Off);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, widget);
}

// Column 0 draws the row's check box before its text.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(QTreeView* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() != 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int32_t image = index.data(kStateRole).toInt();
        // Only a row with a box gives up the left 20 pixels; a row in state 0 keeps its text at
        // the cell's edge.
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
    QTreeView* m_list;
};

}  // namespace

// The rows of the list.
class ListRowModel : public QAbstractItemModel {
public:
    explicit ListRowModel(QObject* parent) : QAbstractItemModel(parent) {}

    struct Row {
        // The caller's own value. It goes to rowTexts for a row given by reference, and is read as
        // a tree item while m_bRowsAreTreeItems is set.
        uint64_t data = 0;
        // Second key for rowTexts; it stays 0 in rows that bring their own texts.
        uint64_t source = 0;
        // The row's own texts (rows inserted with a text); null for a row
        // given by reference.
        std::unique_ptr<std::vector<QString>> texts;
        int32_t state = 0;
    };

    // The list has no nesting, so a valid parent gets no children. Numbers out of range give an
    // invalid index instead of one that points past the rows.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (parent.isValid() || row < 0 || column < 0 || size_t(row) >= m_rows.size() || column >= columnCount({}))
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& = {}) const override { return int(m_headings.size()); }
    bool hasChildren(const QModelIndex& parent) const override { return !parent.isValid() && !m_rows.empty(); }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Never user-checkable: the list turns its boxes over itself.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const size_t row = size_t(index.row());
        if (row >= m_rows.size()) return {};
        if (role == kStateRole) return index.column() == 0 ? m_rows[row].state : 0;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text(int(row), index.column());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            size_t(section) >= m_headings.size())
            return {};
        return m_headings[size_t(section)];
    }

    // The row must be in range, since it is not checked here; a bad column gives an empty string.
    // A row's own texts win over the source's.
    QString text(int row, int column) const {
        const Row& r = m_rows[size_t(row)];
        const std::vector<QString>* texts = r.texts.get();
        if (texts == nullptr) texts = madeTexts(row);
        if (texts == nullptr || column < 0 || size_t(column) >= texts->size()) return {};
        return (*texts)[size_t(column)];
    }
    // The texts of a row given by reference, made once while it stays among
    // the rows drawn lately.
    const std::vector<QString>* madeTexts(int row) const {
        if (!m_source) return nullptr;
        if (auto it = m_made.find(row); it != m_made.end()) return &it->second;
        // The whole cache goes once it holds 1024 rows, which bounds memory while scrolling
        // through a long list. Pointers returned earlier die here, so finish with one before
        // asking for another row's texts.
        if (m_made.size() >= kMadeRows) m_made.clear();
        const Row& r = m_rows[size_t(row)];
        std::vector<QString> texts;
        for (const auto& t : m_source->rowTexts(r.data, r.source)) texts.push_back(platform::toQString(t));
        // No texts yet: asked again when the row is drawn next.
        if (texts.empty()) return nullptr;
        return &m_made.emplace(row, std::move(texts)).first->second;
    }

    void insertColumn(int column, const QString& heading) {
        beginInsertColumns({}, column, column);
        m_headings.insert(m_headings.begin() + column, heading);
        // Own texts get an empty cell at the same place, so the cells after it stay under their
        // headings. Rows given by reference have no cells to shift; their made texts are dropped
        // below and asked for again.
        for (auto& r : m_rows)
            if (r.texts && size_t(column) <= r.texts->size()) r.texts->insert(r.texts->begin() + column, QString());
        m_made.clear();
        endInsertColumns();
    }
    void setHeading(int column, const QString& heading) {
        if (column < 0 || size_t(column) >= m_headings.size()) return;
        m_headings[size_t(column)] = heading;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }
    QString heading(int column) const {
        return column >= 0 && size_t(column) < m_headings.size() ? m_headings[size_t(column)] : QString();
    }
    void insertRow(int row, const QString& text, int32_t state) {
        beginInsertRows({}, row, row);
        Row r;
        // At least one cell is made even before any column exists, which keeps the write to cell 0
        // in range.
        r.texts = std::make_unique<std::vector<QString>>(std::max<size_t>(m_headings.size(), 1));
        (*r.texts)[0] = text;
        r.state = state;
        m_rows.insert(m_rows.begin() + row, std::move(r));
        // Made texts are keyed by row number, so an insertion before the end would leave them on
        // the wrong rows. With 5 rows, appending at 5 gives 6 < 6 and keeps the cache; inserting
        // at 2 gives 3 < 6 and clears it.
        if (size_t(row) + 1 < m_rows.size()) m_made.clear();
        endInsertRows();
    }
    void appendRows(std::vector<ListRowWithTexts>& rows, int32_t state) {
        // An empty batch must stop here, because its last row would be first - 1, an invalid range
        // for beginInsertRows.
        if (rows.empty()) return;
        const int first = int(m_rows.size());
        // One begin and end pair covers the whole batch, so the view updates once rather than for
        // each row. Existing rows keep their numbers, which is why the made texts can stay.
        beginInsertRows({}, first, first + int(rows.size()) - 1);
        const size_t columns = std::max<size_t>(m_headings.size(), 1);
        m_rows.reserve(m_rows.size() + rows.size());
        for (auto& in : rows) {
            Row r;
            r.data = in.data;
            r.texts = std::make_unique<std::vector<QString>>(columns);
            // Surplus texts are dropped and missing ones stay blank: with 3 columns, a row of 5
            // texts keeps the first 3, and a row of 2 leaves its third cell empty.
            for (size_t c = 0; c < in.texts.size() && c < columns; ++c) (*r.texts)[c] = platform::toQString(in.texts[c]);
            r.state = state;
            m_rows.push_back(std::move(r));
        }
        endInsertRows();
    }
    void setText(int row, int column, const QString& text) {
        Row& r = m_rows[size_t(row)];
        if (!r.texts) {
            // A row given by reference keeps its made texts from now on.
            const std::vector<QString>* made = madeTexts(row);
            // The copy has to come before the erase, because made points into the very cache entry
            // that is removed.
            r.texts = std::make_unique<std::vector<QString>>(made ? *made : std::vector<QString>());
            m_made.erase(row);
        }
        // Brings the row up to the current columns so that the write below is in range; it relies
        // on SetItemText having checked the column against columnCount.
        if (r.texts->size() < m_headings.size()) r.texts->resize(m_headings.size());
        (*r.texts)[size_t(column)] = text;
        emit dataChanged(index(row, column, {}), index(row, column, {}));
    }
    // The rows share one starting state, and the model holds the source until the next setRows or
    // clear. The reset makes the view drop its selection and current row, whose numbers mean
    // nothing among the new rows.
    void setRows(std::vector<ListRowRef> rows, std::shared_ptr<ListTextSource> source, int32_t state) {
        beginResetModel();
        m_rows.clear();
        m_rows.shrink_to_fit();
        m_rows.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            m_rows[i].data = rows[i].data;
            m_rows[i].source = rows[i].source;
            m_rows[i].state = state;
        }
        m_source = std::move(source);
        m_made.clear();
        endResetModel();
    }
    // Columns and headings stay; only the rows, their source and the made texts go.
    void clear() {
        beginResetModel();
        m_rows.clear();
        m_rows.shrink_to_fit();
        m_source.reset();
        m_made.clear();
        endResetModel();
    }
    // Writes to Row::state are invisible to the view until this is called. Column 0 is enough, as
    // no other column draws a box.
    void stateChanged(int first, int last) {
        if (first <= last) emit dataChanged(index(first, 0, {}), index(last, 0, {}), {kStateRole});
    }

    // The list control writes states here directly. Such a write must be matched by an update of
    // m_uncheckedRows and a call to stateChanged, or the heading and the screen fall behind.
    std::vector<Row> m_rows;

private:
    // Rows whose made texts are kept: a few screens full.
    static constexpr size_t kMadeRows = 1024;
    std::vector<QString> m_headings;
    std::shared_ptr<ListTextSource> m_source;
    // Keyed by row number, so whatever renumbers rows or shifts columns must clear it. It is
    // mutable because reading a text through the const methods fills it.
    mutable std::unordered_map<int, std::vector<QString>> m_made;
};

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
    // Picture 1 becomes 2 and checks everything; picture 2 becomes 1 and unchecks everything. The
    // picture is set before userSetAll, which returns without refreshing it when no row changes,
    // so a click on an empty list still shows.
    const int32_t image = m_image == 1 ? 2 : 1;
    setHeaderImage(image);
    m_list->userSetAll(image == 2);
}

QRect CCheckHeadCtrl::boxIn(const QRect& section) {
    return QRect(section.left() + 3, section.top() + (section.height() - kBoxSize) / 2, kBoxSize, kBoxSize);
}

QRect CCheckHeadCtrl::checkBoxRect() const {
    if (count() == 0) return {};
    // The viewport position follows horizontal scrolling, so the rectangle moves with the first
    // column.
    return boxIn(QRect(sectionViewportPosition(0), 0, sectionSize(0), viewport()->height()));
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
    const QRect box = boxIn(rect);
    painter->save();
    // Drawn after the section, whose background would otherwise cover it. The free space under the
    // box comes from the five blanks that InsertColumn or InitCheckHeader puts before the first
    // heading.
    drawBox(painter, const_cast<CCheckHeadCtrl*>(this), box, m_image);
    painter->restore();
}

CCheckListCtrl::CCheckListCtrl(QWidget* parent) : QTreeView(parent) {
    m_model = new ListRowModel(this);
    setModel(m_model);
    m_header = new CCheckHeadCtrl(this);
    setHeader(m_header);
    // setHeader switches section clicks off again (the view's sorting is
    // off): the check-all box lives on them.
    m_header->setSectionsClickable(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row for all of them. Measuring each would ask for every row's
    // texts and defeat fetching them on demand.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setItemDelegate(new RowDelegate(this));
}

CCheckListCtrl::~CCheckListCtrl() = default;

int CCheckListCtrl::columnCount() const { return m_model->columnCount(); }

void CCheckListCtrl::fitHeaderText(int column) {
    // The heading's text, the section's margins on both sides and, before
    // the first heading, the header's check box.
    const QString text = m_model->heading(column);
    int needed = header()->fontMetrics().horizontalAdvance(text) + 2 * kHeaderTextMargin;
    if (column == 0 && m_bHeaderReady) needed += kHeaderTextMargin;
    // Only ever widens, so a larger width given by the caller or dragged by the user survives.
    if (columnWidth(column) < needed) setColumnWidth(column, needed);
}

int CCheckListCtrl::InsertColumn(int column, std::u16string_view heading, int width) {
    return callOnUi([&] {
        // An out-of-range place is moved to the nearest valid one and the place used is returned:
        // 7 in a list of 3 columns becomes 3.
        column = std::clamp(column, 0, m_model->columnCount());
        QString text = toQString(heading);
        // Room for the header's check box before the first heading.
        if (column == 0 && m_bHeaderReady) text = QStringLiteral("     ") + text;
        m_model->insertColumn(column, text);
        setColumnWidth(column, width);
        fitHeaderText(column);
        return column;
    });
}

bool CCheckListCtrl::InitCheckHeader() {
    return callOnUi([&] {
        // Running twice would put a second set of blanks before the first heading.
        if (m_bHeaderReady) return true;
        if (m_model->columnCount() > 0) {
            m_model->setHeading(0, QStringLiteral("     ") + m_model->heading(0));
            fitHeaderText(0);
        }
        m_header->setHeaderImage(1);
        // Until this is set the heading ignores clicks and OnItemChanged leaves its picture alone.
        m_bHeaderReady = true;
        return true;
    });
}

void CCheckListCtrl::SetCheckBoxes(bool on) {
    // Affects rows added from now on; rows already in the list keep their state.
    callOnUi([&] { m_checkBoxes = on; });
}

int CCheckListCtrl::InsertItem(int row, std::u16string_view text) {
    return callOnUi([&] {
        row = std::clamp(row, 0, int(m_model->m_rows.size()));
        m_model->insertRow(row, toQString(text), m_checkBoxes ? 1 : 0);
        // A new row with a box starts unchecked, so it joins the count and turns a checked heading
        // back to unchecked.
        if (m_checkBoxes) ++m_uncheckedRows;
        OnItemChanged();
        return row;
    });
}

int CCheckListCtrl::AppendRows(std::vector<ListRowWithTexts> rows) {
    return callOnUi([&] {
        const int first = int(m_model->m_rows.size());
        // Row numbers are int, so rows that would take the total past INT32_MAX are cut off.
        const size_t count = std::min<size_t>(rows.size(), size_t(INT32_MAX - first));
        rows.resize(count);
        m_model->appendRows(rows, m_checkBoxes ? 1 : 0);
        if (m_checkBoxes) m_uncheckedRows += int64_t(count);
        OnItemChanged();
        return first;
    });
}

bool CCheckListCtrl::SetItemText(int row, int column, std::u16string_view text) {
    return callOnUi([&] {
        if (row < 0 || size_t(row) >= m_model->m_rows.size() || column < 0 || column >= m_model->columnCount())
            return false;
        m_model->setText(row, column, toQString(text));
        return true;
    });
}

std::u16string CCheckListCtrl::GetItemText(int row, int column) const {
    return callOnUi([&] {
        if (row < 0 || size_t(row) >= m_model->m_rows.size()) return std::u16string();
        return fromQString(m_model->text(row, column));
    });
}

bool CCheckListCtrl::SetItemData(int row, uint64_t data) {
    return callOnUi([&] {
        if (row < 0 || size_t(row) >= m_model->m_rows.size()) return false;
        m_model->m_rows[size_t(row)].data = data;
        return true;
    });
}

uint64_t CCheckListCtrl::GetItemData(int row) const {
    return callOnUi([&]() -> uint64_t {
        // A bad row gives 0, which a caller cannot tell from a row whose data is 0.
        if (row < 0 || size_t(row) >= m_model->m_rows.size()) return 0;
        return m_model->m_rows[size_t(row)].data;
    });
}

int CCheckListCtrl::GetItemCount() const {
    return callOnUi([&] { return int(m_model->m_rows.size()); });
}

bool CCheckListCtrl::DeleteAllItems() {
    return callOnUi([&] {
        m_model->clear();
        m_uncheckedRows = 0;
        OnItemChanged();
        return true;
    });
}

void CCheckListCtrl::SetRows(std::vector<ListRowRef> rows, std::shared_ptr<ListTextSource> source) {
    callOnUi([&] {
        const size_t count = std::min<size_t>(rows.size(), INT32_MAX);
        rows.resize(count);
        m_model->setRows(std::move(rows), std::move(source), m_checkBoxes ? 1 : 0);
        // The old rows are gone, so the count is set afresh rather than adjusted.
        m_uncheckedRows = m_checkBoxes ? int64_t(count) : 0;
        OnItemChanged();
    });
}

int32_t CCheckListCtrl::GetStateImage(int row) const {
    return callOnUi([&] {
        if (row < 0 || size_t(row) >= m_model->m_rows.size()) return int32_t(0);
        return m_model->m_rows[size_t(row)].state;
    });
}

void CCheckListCtrl::setStateLocal(int row, int32_t image) {
    if (row < 0 || size_t(row) >= m_model->m_rows.size()) return;
    int32_t& state = m_model->m_rows[size_t(row)].state;
    if (state == image) return;
    // Adds the change in unchecked rows: 1 to 2 gives 0 - 1 = -1, 2 to 1 gives +1, and 0 to 2
    // gives 0. The old state must still be in place when this is worked out.
    m_uncheckedRows += (image == 1 ? 1 : 0) - (state == 1 ? 1 : 0);
    state = image;
    m_model->stateChanged(row, row);
    OnItemChanged();
}

// Leaves the tree untouched, unlike userSetCheck, so code that sets a box here must set the tree
// item itself if the two are to agree.
bool CCheckListCtrl::SetStateImage(int row, int32_t image) {
    return callOnUi([&] {
        if (row < 0 || size_t(row) >= m_model->m_rows.size()) return false;
        setStateLocal(row, image);
        return true;
    });
}

bool CCheckListCtrl::SetCheck(int row, bool checked) { return SetStateImage(row, checked ? 2 : 1); }

bool CCheckListCtrl::GetCheck(int row) const { return GetStateImage(row) == 2; }

void CCheckListCtrl::OnItemChanged() {
    if (!m_bHeaderReady) return;
    // Rows without a box are not counted, so an empty list or one with only such rows gets the
    // checked picture.
    m_header->setHeaderImage(m_uncheckedRows > 0 ? 1 : 2);
}

void CCheckListCtrl::userSetCheck(int row, bool checked) {
    if (row < 0 || size_t(row) >= m_model->m_rows.size() || m_model->m_rows[size_t(row)].state == 0) return;
    setStateLocal(row, checked ? 2 : 1);
    const auto treeItem = TreeItem(m_model->m_rows[size_t(row)].data);
    // Row data is an item handle only while m_bRowsAreTreeItems is set; in other lists the same
    // number means something else and must not reach the tree.
    if (m_tree != nullptr && m_bRowsAreTreeItems && treeItem != kNoTreeItem) m_tree->SetCheck(treeItem, checked);
}

// Changes the states in one pass and reports them as one range. With states 1, 2, 0, 1 and checked
// true, the count falls from 2 to 0, first is 0 and last is 3; the row in state 0 is skipped.
void CCheckListCtrl::userSetAll(bool checked) {
    const int32_t image = checked ? 2 : 1;
    const bool mirror = m_tree != nullptr && m_bRowsAreTreeItems;
    int first = -1, last = -1;
    for (size_t row = 0; row < m_model->m_rows.size(); ++row) {
        ListRowModel::Row& r = m_model->m_rows[row];
        if (r.state == 0) continue;
        if (r.state != image) {
            m_uncheckedRows += (image == 1 ? 1 : 0) - (r.state == 1 ? 1 : 0);
            r.state = image;
            if (first < 0) first = int(row);
            last = int(row);
        }
        // Also done for rows that already had the wanted state, so their tree items are brought
        // into line too.
        if (mirror && TreeItem(r.data) != kNoTreeItem) m_tree->SetCheck(TreeItem(r.data), checked);
    }
    if (first < 0) return;
    m_model->stateChanged(first, last);
    OnItemChanged();
}

QRect CCheckListCtrl::StateIconRect(int row) const {
    const QRect rect = visualRect(m_model->index(row, 0, {}));
    // Takes the full row height, so a click just above or below the drawn box still counts as one
    // on it.
    return QRect(rect.left() + kBoxLeft, rect.top(), kBoxSize, rect.height());
}

void CCheckListCtrl::setCurrentRow(int row) { setCurrentIndex(m_model->index(row, 0, {})); }

void CCheckListCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const int row = index.isValid() ? index.row() : -1;
    uint32_t flags = kListHitNowhere;
    int32_t image = 0;
    if (row >= 0) {
        // Read before the base handler and the signal, so listeners get the picture as it was when
        // the button went down.
        image = m_model->m_rows[size_t(row)].state;
        const QRect box = StateIconRect(row);
        flags = image != 0 && point.x() >= box.left() && point.x() < box.right() + 1 ? kListHitOnItemStateIcon
                                                                                     : kListHitOnItemLabel;
    }
    QTreeView::mousePressEvent(event);
    // The click is reported first; then the box turns over.
    emit itemClicked(row, flags, image);
    // A listener may have emptied or changed the list, so the row is checked again and its state
    // is read afresh instead of using image. Other buttons are reported but turn nothing over.
    if (flags == kListHitOnItemStateIcon && event->button() == Qt::LeftButton && row >= 0 &&
        size_t(row) < m_model->m_rows.size())
        userSetCheck(row, m_model->m_rows[size_t(row)].state != 2);
}

// A double click on a box turns it over twice and leaves it as it began. The base handler is not
// called, so the view's own doubleClicked signal is not sent from here.
void CCheckListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is a second click, not an edit.
    mousePressEvent(event);
}

void CCheckListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Space turns the box of the focused row over, and every selected row
        // follows it.
        const QModelIndex focused = currentIndex();
        const int focusedRow = focused.isValid() ? focused.row() : -1;
        if (focusedRow >= 0 && size_t(focusedRow) < m_model->m_rows.size() &&
            m_model->m_rows[size_t(focusedRow)].state != 0) {
            // The focused row alone decides the new state, and the selected rows take it rather
            // than each turning over: if the focused row is checked and another selected one is
            // not, both end unchecked.
            const bool checked = m_model->m_rows[size_t(focusedRow)].state != 2;
            // The rows are gathered before any is changed, so each is set once even if it is both
            // focused and selected. Rows without a box are passed over by userSetCheck.
            std::vector<bool> chosen(m_model->m_rows.size(), false);
            chosen[size_t(focusedRow)] = true;
            for (const QItemSelectionRange& range : selectionModel()->selection())
                for (int row = std::max(range.top(), 0); row <= range.bottom() && size_t(row) < chosen.size(); ++row)
                    chosen[size_t(row)] = true;
            for (size_t row = 0; row < chosen.size(); ++row)
                if (chosen[row]) userSetCheck(int(row), checked);
        }
        // The key is used up even when the focused row has no box, so the view's own handling of
        // Space does not run.
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace halvern
