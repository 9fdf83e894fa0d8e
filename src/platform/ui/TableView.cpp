/*
 * Lays a table out from what its data source answers. loadStructure copies the sections, header
 * titles and row heights into sections_, and content height, row rectangles and hit tests are all
 * summed from that copy rather than asked for again. layoutCells keeps cells in visible_, keyed by
 * index path, only for rows that intersect the bounds. It asks the data source for missing cells
 * and sends rows that leave view to a per-identifier reuse pool, which
 * dequeueReusableCellWithIdentifier hands back out. Row deletion and insertion check the data
 * source's new counts against the copy and reload the whole table on any mismatch; otherwise they
 * patch the heights and re-key the visible cells. selected_ and confirming_ are index paths that
 * structural changes must shift or clear.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Animation.h"

namespace platform {
namespace {

// Recycled cells beyond this many per identifier are dropped rather than pooled.
constexpr std::size_t kMaxReusableCellsPerIdentifier = 32;
constexpr double kHeaderFontSize = 17;

std::string describe(const IndexPath& ip) {
    return "section " + std::to_string(ip.section) + " row " + std::to_string(ip.row);
}

} // namespace

// Names the animation in the AnimationLog records. "?" covers values outside the enum.
const char* toString(TableViewRowAnimation animation) {
    switch (animation) {
    case TableViewRowAnimation::Fade:
        return "fade";
    case TableViewRowAnimation::Right:
        return "right";
    case TableViewRowAnimation::Left:
        return "left";
    case TableViewRowAnimation::Top:
        return "top";
    case TableViewRowAnimation::Bottom:
        return "bottom";
    case TableViewRowAnimation::None:
        return "none";
    case TableViewRowAnimation::Middle:
        return "middle";
    }
    return "?";
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setBackgroundColor(Color::whiteColor());
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    // The data source is held weakly; the table becomes unloaded, so the next layout runs
    // reloadData.
    dataSource_ = std::move(dataSource);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    tableDelegate_ = delegate;
    // The same object also becomes the scroll view's delegate, through a shared pointer taken now.
    // If the delegate is already gone, the scroll view's delegate is cleared.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
    loaded_ = false;
    setNeedsLayout();
}

// ---- Structure ----

double TableView::headerHeight(const Section& section) const {
    // Only sections that answered a title take header space.
    return section.hasTitle ? kSectionHeaderHeight : 0;
}

void TableView::loadStructure() {
    // With no data source the table has no sections. A data source that does not answer the
    // section count gets 1, and a negative count becomes 0.
    sections_.clear();
    auto ds = dataSource();
    if (!ds)
        return;
    auto delegate = tableDelegate();
    int count = std::max(0, ds->numberOfSectionsInTableView(*this).value_or(1));
    for (int s = 0; s < count; ++s) {
        Section section;
        if (auto title = ds->tableViewTitleForHeaderInSection(*this, s)) {
            section.title = *title;
            section.hasTitle = true;
        }
        int rows = ds->tableViewNumberOfRowsInSection(*this, s);
        if (rows < 0) {
            logLine("TableView: the data source answered a negative row count; taken as 0");
            rows = 0;
        }
        section.rowHeights.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            // Each row's height comes from the delegate when it answers, else rowHeight_; negative
            // heights are stored as 0.
            double h = rowHeight_;
            if (delegate)
                h = delegate->tableViewHeightForRowAtIndexPath(*this, IndexPath{s, r}).value_or(rowHeight_);
            section.rowHeights.push_back(std::max(0.0, h));
        }
        sections_.push_back(std::move(section));
    }
}

double TableView::contentHeight() const {
    // Example: a titled section with rows 44 and 44, then an untitled section with a row of 60,
    // gives kSectionHeaderHeight + 148.
    double h = 0;
    for (const auto& s : sections_) {
        h += headerHeight(s);
        for (double r : s.rowHeights)
            h += r;
    }
    return h;
}

bool TableView::validIndexPath(const IndexPath& ip) const {
    return ip.section >= 0 && ip.section < int(sections_.size()) && ip.row >= 0 &&
           ip.row < int(sections_[std::size_t(ip.section)].rowHeights.size());
}

int TableView::numberOfSections() const {
    return int(sections_.size());
}

int TableView::numberOfRowsInSection(int section) const {
    if (section < 0 || section >= int(sections_.size()))
        return 0;
    return int(sections_[std::size_t(section)].rowHeights.size());
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) const {
    // An invalid path gives an empty rect. Otherwise y is summed through every earlier section's
    // header and rows, then this section's header and earlier rows, and the row spans the full
    // bounds width.
    if (!validIndexPath(ip))
        return Rect();
    double y = 0;
    for (int s = 0; s < ip.section; ++s) {
        y += headerHeight(sections_[std::size_t(s)]);
        for (double r : sections_[std::size_t(s)].rowHeights)
            y += r;
    }
    const Section& section = sections_[std::size_t(ip.section)];
    y += headerHeight(section);
    for (int r = 0; r < ip.row; ++r)
        y += section.rowHeights[std::size_t(r)];
    return Rect(0, y, bounds().width(), section.rowHeights[std::size_t(ip.row)]);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const {
    // Points left or right of the table miss. A point in a header lies between rows and also
    // answers nothing, and zero-height rows can never match.
    if (point.x < 0 || point.x >= bounds().width())
        return std::nullopt;
    double y = 0;
    for (int s = 0; s < int(sections_.size()); ++s) {
        const Section& section = sections_[std::size_t(s)];
        y += headerHeight(section);
        for (int r = 0; r < int(section.rowHeights.size()); ++r) {
            double h = section.rowHeights[std::size_t(r)];
            if (point.y >= y && point.y < y + h)
                return IndexPath{s, r};
            y += h;
        }
    }
    return std::nullopt;
}

// ---- Loading and layout ----

void TableView::reloadData() {
    // Cells of the old rows go to the reuse pool before the data source is asked again, so its
    // cell requests can dequeue them.
    recycleAll();
    loadStructure();
    loaded_ = true;
    // Selection and delete confirmation are dropped because the same index paths may now name
    // other rows.
    selected_.reset();
    confirming_.reset();
    setContentSize(Size{bounds().width(), contentHeight()});
    // The content may have shrunk below the old offset, so the offset is pulled back within range.
    Point clamped = clampedOffset(contentOffset());
    if (!(clamped == contentOffset()))
        setContentOffset(clamped);
    layoutCells();
}

void TableView::layoutSubviews() {
    // The first layout after a data source or delegate change loads everything; later ones only
    // place cells.
    if (!loaded_)
        reloadData();
    else
        layoutCells();
}

std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath& ip) {
    std::shared_ptr<TableViewCell> cell;
    if (auto ds = dataSource())
        cell = ds->tableViewCellForRowAtIndexPath(*this, ip);
    if (!cell) {
        logLine("TableView: the data source gave no cell for " + describe(ip) + "; an empty row is shown");
        // A substitute cell has an empty reuse identifier, so recycle drops it instead of pooling
        // it.
        cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
    }
    return cell;
}

void TableView::layoutCells() {
    // A call made while a layout is running returns at once.
    if (inLayout_)
        return;
    inLayout_ = true;
    // Headers are cheap: they are made again on every layout.
    for (auto& label : headerLabels_)
        label->removeFromSuperview();
    headerLabels_.clear();

    Rect visible = bounds();
    double width = visible.width();
    std::map<IndexPath, Rect> wanted;
    double y = 0;
    for (int s = 0; s < int(sections_.size()); ++s) {
        const Section& section = sections_[std::size_t(s)];
        if (section.hasTitle) {
            Rect header(0, y, width, kSectionHeaderHeight);
            if (header.intersects(visible)) {
                auto label = std::make_shared<Label>(header);
                label->setText(section.title);
                label->setFont(Font::boldSystemFont(kHeaderFontSize));
                label->setBackgroundColor(Color::lightGrayColor());
                headerLabels_.push_back(label);
            }
            y += kSectionHeaderHeight;
        }
        for (int r = 0; r < int(section.rowHeights.size()); ++r) {
            Rect row(0, y, width, section.rowHeights[std::size_t(r)]);
            // Only rows intersecting the bounds get a cell; rows and headers out of view cost
            // nothing beyond the running sum.
            if (row.intersects(visible))
                wanted[IndexPath{s, r}] = row;
            y += row.height();
        }
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        auto ip = it->first;
        // The iterator is advanced before recycle, because recycle erases this entry from
        // visible_.
        ++it;
        recycle(ip);
    }
    for (auto& [ip, rect] : wanted) {
        auto it = visible_.find(ip);
        std::shared_ptr<TableViewCell> cell;
        if (it != visible_.end()) {
            cell = it->second;
        } else {
            cell = makeCell(ip);
            visible_[ip] = cell;
            // A newly made or dequeued cell takes the table's editing and selection state here.
            // Cells already on screen keep the state they were given.
            cell->setEditing(editing_);
            cell->setSelected(selected_ == ip);
            if (cell->superview().get() != this)
                insertSubview(cell, 0);
        }
        if (cell->frame() != rect)
            cell->setFrame(rect);
        // Restores the "Delete" button on a confirming row's cell that has just come back into
        // view.
        if (confirming_ == ip && !cell->showingDeleteConfirmation())
            configureDeleteControl(ip, *cell);
    }
    for (auto& label : headerLabels_)
        addSubview(label);
    inLayout_ = false;
}

void TableView::recycle(const IndexPath& ip) {
    auto it = visible_.find(ip);
    if (it == visible_.end())
        return;
    auto cell = it->second;
    visible_.erase(it);
    cell->removeFromSuperview();
    // Cells without an identifier are simply dropped.
    if (cell->reuseIdentifier().empty())
        return;
    cell->prepareForReuse();
    auto& pool = reusePool_[cell->reuseIdentifier()];
    // prepareForReuse has already run, so a pooled cell is reset even when the pool is full and
    // the cell is dropped.
    if (pool.size() < kMaxReusableCellsPerIdentifier)
        pool.push_back(cell);
}

void TableView::recycleAll() {
    // Keys are copied first, since recycle erases entries from visible_ while it runs.
    std::vector<IndexPath> all;
    for (auto& [ip, cell] : visible_)
        all.push_back(ip);
    for (auto& ip : all)
        recycle(ip);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reusePool_.find(identifier);
    if (it == reusePool_.end() || it->second.empty())
        return nullptr;
    // The most recently recycled cell comes back first. An unknown or empty pool answers nullptr,
    // and the data source must then make its own cell.
    auto cell = it->second.back();
    it->second.pop_back();
    return cell;
}

std::size_t TableView::reusableCellCount() const {
    std::size_t n = 0;
    for (auto& [id, pool] : reusePool_)
        n += pool.size();
    return n;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& ip) {
    // Laying out first makes the answer match the current bounds. Rows out of view answer nullptr.
    layoutIfNeeded();
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    layoutIfNeeded();
    std::vector<std::shared_ptr<TableViewCell>> out;
    // visible_ is a std::map, so cells and paths come back in index-path order.
    for (auto& [ip, cell] : visible_)
        out.push_back(cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    std::vector<IndexPath> out;
    for (auto& [ip, cell] : visible_)
        out.push_back(ip);
    return out;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Matches by identity among on-screen cells only; a pooled or out-of-view cell answers
    // nothing.
    for (auto& [ip, c] : visible_)
        if (c.get() == &cell)
            return ip;
    return std::nullopt;
}

// ---- Updates ----

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths,
                                       TableViewRowAnimation animation) {
    // Before the first load there is nothing to patch, so the table simply loads in full.
    if (!loaded_) {
        reloadData();
        return;
    }
    auto ds = dataSource();
    std::set<IndexPath> gone(indexPaths.begin(), indexPaths.end());
    // A consistent deletion needs a data source, no duplicate paths, only existing rows, an
    // unchanged section count, and each section's new count equal to the old count minus its
    // deletions. Example: a section of 5 rows losing 0:1 and 0:3 must now answer 3.
    bool consistent = ds != nullptr && gone.size() == indexPaths.size();
    for (const auto& ip : gone)
        consistent = consistent && validIndexPath(ip);
    int sectionCount = ds ? std::max(0, ds->numberOfSectionsInTableView(*this).value_or(1)) : 0;
    consistent = consistent && sectionCount == int(sections_.size());
    for (int s = 0; consistent && s < sectionCount; ++s) {
        int removed = int(
            std::count_if(gone.begin(), gone.end(), [&](const IndexPath& ip) { return ip.section == s; }));
        consistent = ds->tableViewNumberOfRowsInSection(*this, s) == numberOfRowsInSection(s) - removed;
    }
    if (!consistent) {
        logLine("TableView: invalid row deletion (the data source's row counts do not match); reloading the "
                "table");
        reloadData();
        return;
    }
    // Deleted rows' cells go to the pool before the remaining cells are re-keyed.
    for (const auto& ip : gone)
        recycle(ip);
    // A row moves up by the number of deleted rows before it in its section. Deleting 0:1 and 0:3
    // moves 0:4 to 0:2.
    auto shifted = [&](const IndexPath& ip) {
        int before = int(std::count_if(gone.begin(), gone.end(), [&](const IndexPath& g) {
            return g.section == ip.section && g.row < ip.row;
        }));
        return IndexPath{ip.section, ip.row - before};
    };
    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    for (auto& [ip, cell] : visible_)
        moved[shifted(ip)] = cell;
    visible_ = std::move(moved);
    // Heights are erased from the highest path down, so each erase leaves the later indexes valid.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        auto& heights = sections_[std::size_t(it->section)].rowHeights;
        heights.erase(heights.begin() + it->row);
    }
    if (selected_)
        selected_ = gone.count(*selected_) ? std::nullopt : std::optional<IndexPath>(shifted(*selected_));
    if (confirming_) {
        // Hides the button on whichever cell now sits at the shifted path, then clears the
        // confirmation either way.
        if (auto cell = visible_.count(shifted(*confirming_)) ? visible_[shifted(*confirming_)] : nullptr)
            cell->hideDeleteConfirmation();
        confirming_.reset();
    }

    // No animation runs. A finished record is logged, listing the deleted rows as "section:row"
    // pairs, for example "0:1,0:3".
    AnimationRecord r;
    r.kind = AnimationKind::TableRows;
    r.name = "deleteRows";
    r.view = sharedView();
    r.viewIdentity = this;
    r.property = "deleteRows";
    std::string rows;
    for (const auto& ip : gone)
        rows += (rows.empty() ? "" : ",") + std::to_string(ip.section) + ":" + std::to_string(ip.row);
    r.to = rows;
    r.transitionType = toString(animation);
    r.startTime = Clock::current().monotonic();
    r.state = AnimationState::Finished;
    AnimationLog::shared().append(std::move(r));

    // Content size shrinks, so the offset is clamped before cells are placed again.
    setContentSize(Size{bounds().width(), contentHeight()});
    Point clamped = clampedOffset(contentOffset());
    if (!(clamped == contentOffset()))
        setContentOffset(clamped);
    layoutCells();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths,
                                       TableViewRowAnimation animation) {
    if (!loaded_) {
        reloadData();
        return;
    }
    auto ds = dataSource();
    std::set<IndexPath> added(indexPaths.begin(), indexPaths.end());
    bool consistent = ds != nullptr && added.size() == indexPaths.size();
    // A consistent insertion needs an unchanged section count, each section's new count equal to
    // the old count plus its insertions, and every inserted path inside the new counts.
    int sectionCount = ds ? std::max(0, ds->numberOfSectionsInTableView(*this).value_or(1)) : 0;
    consistent = consistent && sectionCount == int(sections_.size());
    std::vector<int> newCounts;
    for (int s = 0; consistent && s < sectionCount; ++s) {
        int n = int(
            std::count_if(added.begin(), added.end(), [&](const IndexPath& ip) { return ip.section == s; }));
        int count = ds->tableViewNumberOfRowsInSection(*this, s);
        consistent = count == numberOfRowsInSection(s) + n;
        newCounts.push_back(count);
    }
    for (const auto& ip : added)
        consistent = consistent && ip.section >= 0 && ip.section < sectionCount && ip.row >= 0 &&
                     ip.row < newCounts[std::size_t(ip.section)];
    if (!consistent) {
        logLine("TableView: invalid row insertion (the data source's row counts do not match); reloading the "
                "table");
        reloadData();
        return;
    }
    // Rows inserted in ascending order land where the data source now has them.
    auto delegate = tableDelegate();
    // visible_ is emptied and rebuilt under the new paths.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> cells = std::move(visible_);
    visible_.clear();
    for (const auto& ip : added) {
        auto& heights = sections_[std::size_t(ip.section)].rowHeights;
        double h = delegate ? delegate->tableViewHeightForRowAtIndexPath(*this, ip).value_or(rowHeight_)
                            : rowHeight_;
        // Example: 3 rows plus insertions at 0:0 and 0:2. Inserting at 0 first makes 4 heights,
        // and inserting at 2 then fills the data source's new slot 2 of 5.
        heights.insert(heights.begin() + ip.row, std::max(0.0, h));
    }
    for (auto& [ip, cell] : cells) {
        IndexPath moved = ip;
        for (const auto& a : added)
            if (a.section == ip.section && a.row <= moved.row)
                ++moved.row;
        visible_[moved] = cell;
    }
    // Unlike deletion, insertion drops both the delete confirmation and the selection instead of
    // shifting them.
    confirming_.reset();
    selected_.reset();

    AnimationRecord r;
    r.kind = AnimationKind::TableRows;
    r.name = "insertRows";
    r.view = sharedView();
    r.viewIdentity = this;
    r.property = "insertRows";
    r.transitionType = toString(animation);
    r.startTime = Clock::current().monotonic();
    r.state = AnimationState::Finished;
    AnimationLog::shared().append(std::move(r));

    setContentSize(Size{bounds().width(), contentHeight()});
    layoutCells();
}

// ---- Selection ----

void TableView::selectRowAtIndexPath(const IndexPath& ip, bool animated, TableViewScrollPosition position) {
    // Laying out first makes visible_ current before cell states are changed.
    layoutIfNeeded();
    if (!validIndexPath(ip))
        return;
    if (selected_ && *selected_ != ip)
        if (auto it = visible_.find(*selected_); it != visible_.end())
            it->second->setSelected(false, animated);
    // selected_ is set before scrolling, so a cell created by the scroll's layout already comes in
    // selected.
    selected_ = ip;
    if (position != TableViewScrollPosition::None)
        scrollToRowAtIndexPath(ip, position, animated);
    if (auto it = visible_.find(ip); it != visible_.end())
        it->second->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated) {
    // Deselecting a row that is not the selected one does nothing.
    if (selected_ != ip)
        return;
    selected_.reset();
    if (auto it = visible_.find(ip); it != visible_.end())
        it->second->setSelected(false, animated);
}

bool TableView::tapRowAtIndexPath(const IndexPath& ip) {
    layoutIfNeeded();
    if (!validIndexPath(ip))
        return false;
    // Keeps the table alive through the delegate's callback.
    auto keep = sharedView();
    if (confirming_) {
        // A tap while a "Delete" button shows only takes the button away.
        if (auto it = visible_.find(*confirming_); it != visible_.end())
            it->second->hideDeleteConfirmation();
        confirming_.reset();
        return true;
    }
    // Nothing is selected while selection is off or the table is editing, and the tap answers
    // false.
    if (!allowsSelection_ || editing_)
        return false;
    // Scrolls only as far as needed to show the row, then selects it. The delegate hears of it
    // only after the cell shows as selected.
    scrollToRowAtIndexPath(ip, TableViewScrollPosition::None, false);
    selectRowAtIndexPath(ip, false, TableViewScrollPosition::None);
    if (auto d = tableDelegate())
        d->tableViewDidSelectRowAtIndexPath(*this, ip);
    return true;
}

void TableView::touchesEnded(const TouchSet& touches, const Event& event) {
    (void)event;
    if (touches.empty())
        return;
    Point p = touches.front()->locationInView(this);
    auto ip = indexPathForRowAtPoint(p);
    // A touch on a header or on space below the rows does nothing.
    if (!ip)
        return;
    // While the table edits, a tap on a row's delete control shows that row's "Delete" button
    // (and takes away one showing on another row), as a swipe does.
    if (editing_ && !(confirming_ && *confirming_ == *ip)) {
        if (auto it = visible_.find(*ip); it != visible_.end()) {
            if (auto control = it->second->editingControl()) {
                const Point inControl = touches.front()->locationInView(control.get());
                if (control->bounds().contains(inControl)) {
                    swipeToDeleteRow(*ip);
                    return;
                }
            }
        }
    }
    // Outside an editing control, or on a row already confirming, the touch acts as a tap, which
    // dismisses any shown "Delete" button.
    tapRowAtIndexPath(*ip);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, TableViewScrollPosition position, bool animated) {
    if (!validIndexPath(ip))
        return;
    Rect row = rectForRowAtIndexPath(ip);
    Rect b = bounds();
    Point offset = contentOffset();
    switch (position) {
    case TableViewScrollPosition::Top:
        offset.y = row.y();
        break;
    case TableViewScrollPosition::Middle:
        offset.y = row.midY() - b.height() / 2;
        break;
    case TableViewScrollPosition::Bottom:
        offset.y = row.maxY() - b.height();
        break;
    case TableViewScrollPosition::None:
        // With None, the table scrolls only when the row is partly out of view. Example: bounds y
        // 0 and height 400, with a row at y 420 and height 44, give offset 464 - 400 = 64.
        if (row.y() < b.y())
            offset.y = row.y();
        else if (row.maxY() > b.maxY())
            offset.y = row.maxY() - b.height();
        break;
    }
    // Clamped so a row near the top or bottom edge never scrolls past the content.
    offset = clampedOffset(offset);
    if (!(offset == contentOffset()))
        setContentOffset(offset, animated);
    // Cells are placed right away so the row's cell exists for callers that act after the scroll.
    layoutCells();
}

// ---- Editing ----

void TableView::setEditing(bool editing, bool animated) {
    editing_ = editing;
    // Any shown "Delete" button goes away. Only on-screen cells get the editing flag here; others
    // get it when layoutCells makes them.
    if (confirming_) {
        if (auto it = visible_.find(*confirming_); it != visible_.end())
            it->second->hideDeleteConfirmation();
        confirming_.reset();
    }
    for (auto& [ip, cell] : visible_)
        cell->setEditing(editing, animated);
}

bool TableView::canDeleteRow(const IndexPath& ip) const {
    auto ds = dataSource();
    // Deleting needs a data source that handles commits. Whether the row can be edited defaults to
    // true, and the editing style defaults to Delete; any other style refuses.
    if (!ds || !validIndexPath(ip) || !ds->responds(kCommitEditingStyleSelector))
        return false;
    // The data source and delegate calls take a non-const table.
    auto& self = const_cast<TableView&>(*this);
    if (!ds->tableViewCanEditRowAtIndexPath(self, ip).value_or(true))
        return false;
    auto delegate = tableDelegate();
    auto style = delegate ? delegate->tableViewEditingStyleForRowAtIndexPath(self, ip) : std::nullopt;
    return style.value_or(TableViewCellEditingStyle::Delete) == TableViewCellEditingStyle::Delete;
}

void TableView::configureDeleteControl(const IndexPath& ip, TableViewCell& cell) {
    (void)ip;
    // The button's callback holds the table weakly, so it does nothing once the table is gone.
    std::weak_ptr<View> weak = sharedView();
    cell.showDeleteConfirmation([weak] {
        if (auto table = std::static_pointer_cast<TableView>(weak.lock()))
            table->confirmDeletion();
    });
}

bool TableView::swipeToDeleteRow(const IndexPath& ip) {
    layoutIfNeeded();
    if (!canDeleteRow(ip))
        return false;
    if (confirming_) {
        if (auto it = visible_.find(*confirming_); it != visible_.end())
            it->second->hideDeleteConfirmation();
        confirming_.reset();
    }
    // Scrolls the row into view first. If its cell is still not on screen, layoutCells adds the
    // button once the row appears.
    scrollToRowAtIndexPath(ip, TableViewScrollPosition::None, false);
    confirming_ = ip;
    if (auto it = visible_.find(ip); it != visible_.end())
        configureDeleteControl(ip, *it->second);
    return true;
}

std::optional<IndexPath> TableView::deleteConfirmationIndexPath() const {
    return confirming_;
}

bool TableView::confirmDeletion() {
    if (!confirming_)
        return false;
    IndexPath ip = *confirming_;
    if (auto it = visible_.find(ip); it != visible_.end())
        it->second->hideDeleteConfirmation();
    // The button is cleared before the row is checked again, so a refused deletion still dismisses
    // it.
    confirming_.reset();
    if (!canDeleteRow(ip))
        return false;
    // The table removes no row itself; rows change only through what the data source's commit
    // handler does.
    commitDelete(ip);
    return true;
}

void TableView::commitDelete(const IndexPath& ip) {
    // Keeps the table alive while the data source handles the commit.
    auto keep = sharedView();
    if (auto ds = dataSource())
        ds->tableViewCommitEditingStyleForRowAtIndexPath(*this, TableViewCellEditingStyle::Delete, ip);
}

// ---- Finding rows ----

std::vector<IndexPath> TableView::indexPathsOfRowsWhere(const std::function<bool(const TableViewCell&)>& matches) {
    // Every row is visited, not only on-screen ones. Visible cells are tested in place.
    layoutIfNeeded();
    std::vector<IndexPath> out;
    for (int s = 0; s < int(sections_.size()); ++s) {
        for (int r = 0; r < int(sections_[std::size_t(s)].rowHeights.size()); ++r) {
            IndexPath ip{s, r};
            std::shared_ptr<TableViewCell> cell;
            bool borrowed = false;
            if (auto it = visible_.find(ip); it != visible_.end()) {
                cell = it->second;
            } else {
                // Out of view: ask the data source as scrolling would, then give the cell back.
                cell = makeCell(ip);
                borrowed = true;
            }
            // Laid out so the match sees the cell's subviews positioned. A borrowed cell is never
            // added to the table.
            cell->layoutIfNeeded();
            if (matches(*cell))
                out.push_back(ip);
            // A borrowed cell with an identifier is reset and returned to the pool, up to the same
            // cap as recycle. Others are dropped.
            if (borrowed && !cell->reuseIdentifier().empty()) {
                cell->prepareForReuse();
                auto& pool = reusePool_[cell->reuseIdentifier()];
                if (pool.size() < kMaxReusableCellsPerIdentifier)
                    pool.push_back(cell);
            }
        }
    }
    return out;
}

} // namespace platform
