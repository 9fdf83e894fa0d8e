/*
 * Tests the table view against `NameList`, which serves as both data source and delegate: it
 * recycles cells by the "Cell" identifier and finds each cell's label by tag 1000. The `Tables`
 * fixture wires one list of three names into a 280-point table of 70-point rows. The tests cover
 * loading on first layout, reuse while scrolling, deletion by swipe or by the editing control, an
 * update that fails to add up, selection, finding rows that are out of view, and grouped sections
 * with headers.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/ui/TableView.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"

using namespace platform;

namespace {

// A list of names in one section, with cells built by tag as the drive's list does.
class NameList : public TableViewDataSource, public TableViewDelegate {
public:
    // The order of the names is the order of the rows.
    std::vector<std::string> names;
    // `cellsMade` counts cells built new and `cellsAsked` counts every request, so the gap between
    // them shows how many cells were reused.
    int cellsMade = 0;
    int cellsAsked = 0;
    bool editable = true;
    bool supportsDelete = true;
    std::vector<IndexPath> committed;
    std::vector<IndexPath> selected;
    // When false, a commit is only recorded and the model is left as it was, which lets a test
    // make the row counts disagree.
    bool deleteOnCommit = true;

    int tableViewNumberOfRowsInSection(TableView&, int) override { return int(names.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                  const IndexPath& ip) override {
        ++cellsAsked;
        // A cell is built only when the reuse queue is empty, and only then does it get its
        // tag-1000 label.
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            ++cellsMade;
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Cell");
            auto label = std::make_shared<Label>(Rect(8, -6, 250, 35));
            label->setTag(1000);
            cell->contentView().addSubview(label);
        }
        // A reused cell still shows its old row's text, so the text is set on every call. The cast
        // relies on tag 1000 always being the label added above.
        std::static_pointer_cast<Label>(cell->viewWithTag(1000))->setText(names[std::size_t(ip.row)]);
        return cell;
    }
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) override {
        return editable;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle style,
                                                      const IndexPath& ip) override {
        EXPECT_EQ(style, TableViewCellEditingStyle::Delete);
        committed.push_back(ip);
        if (deleteOnCommit) {
            // The model is updated before the table is told to delete, so the row count the table
            // reads afterwards matches the deletion.
            names.erase(names.begin() + ip.row);
            table.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::Fade);
        }
    }
    // Reporting the commit selector only while `supportsDelete` is set lets a test present a data
    // source that cannot commit; the table then offers no deletion.
    bool responds(std::string_view selector) const override {
        return supportsDelete && selector == kCommitEditingStyleSelector;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) override {
        // Every row is 70 points high, so row n starts at y = 70n: row 2 starts at 140, and three
        // rows give a height of 210.
        return 70;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        selected.push_back(ip);
    }
};

// Reads each visible cell's tag-1000 label, in the order `visibleCells` returns them.
std::vector<std::string> shownNames(TableView& table) {
    std::vector<std::string> out;
    for (auto& cell : table.visibleCells())
        out.push_back(std::static_pointer_cast<Label>(cell->viewWithTag(1000))->text());
    return out;
}

class Tables : public uitest::UiTest {
protected:
    Tables() {
        list->names = {"c.doc", "B.pdf", "a.txt"};
        table->setDataSource(list);
        table->setDelegate(list);
    }
    std::shared_ptr<NameList> list = std::make_shared<NameList>();
    // 280 points high: four 70-point rows show at a time.
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect(0, 0, 320, 280));
};

} // namespace

TEST_F(Tables, LoadsFromTheDataSourceTheFirstTimeItIsLaidOut) {
    // No cell is requested before the table is first laid out.
    EXPECT_EQ(list->cellsAsked, 0);
    EXPECT_EQ(shownNames(*table), (std::vector<std::string>{"c.doc", "B.pdf", "a.txt"}));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), Rect(0, 140, 320, 70));
    EXPECT_EQ(table->contentSize().height, 210);

    list->names = {"z"};
    // Changing the model without a reload leaves the three rows that were loaded.
    EXPECT_EQ(shownNames(*table).size(), 3u); // nothing changes before a reload
    table->reloadData();
    EXPECT_EQ(shownNames(*table), (std::vector<std::string>{"z"}));
}

TEST_F(Tables, OnlyVisibleRowsHaveCellsAndScrolledOutCellsAreReused) {
    // With the three fixture names, this makes 23 rows.
    for (int i = 0; i < 20; ++i)
        list->names.push_back("file" + std::to_string(i));
    table->reloadData();
    // A 280-point table of 70-point rows shows 280 / 70 = 4 rows.
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 4u);
    EXPECT_EQ(list->cellsMade, 4);

    // An offset of 700 / 70 puts row 10 at the top, and the 280 points that show end at 980, which
    // gives rows 10 to 13.
    table->setContentOffset({0, 700}); // rows 10 to 13
    auto rows = table->indexPathsForVisibleRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.front().row, 10);
    EXPECT_EQ(list->cellsMade, 4); // every new row took a cell given back by a row that left
    // Row 0 has scrolled out, so it has no cell.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);

    table->reloadData();
    // A reload refills the rows on screen with the four queued cells instead of building new ones.
    EXPECT_EQ(list->cellsMade, 4);
}

TEST_F(Tables, SwipeToDeleteAsksTheDataSourceWhichRemovesTheRow) {
    ASSERT_TRUE(table->swipeToDeleteRow({0, 1}));
    auto cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(cell && cell->showingDeleteConfirmation());
    EXPECT_TRUE(list->committed.empty()); // nothing happens before "Delete" is pressed

    // Pressing the button commits row 1; the data source erases "B.pdf" and deletes that row with
    // a fade.
    cell->deleteConfirmationButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    ASSERT_EQ(list->committed.size(), 1u);
    EXPECT_EQ(list->committed[0], (IndexPath{0, 1}));
    EXPECT_EQ(shownNames(*table), (std::vector<std::string>{"c.doc", "a.txt"}));
    EXPECT_FALSE(table->deleteConfirmationIndexPath());
    // The last logged animation is the row deletion, with its Fade style recorded as "fade".
    auto r = AnimationLog::shared().last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, AnimationKind::TableRows);
    EXPECT_EQ(r->transitionType, "fade");
}

// Taps as a person makes them on the screen while the table edits: the delete control of a
// row shows that row's "Delete" button (taking away one shown on another row), a tap beside
// the control shows nothing, and the button deletes the row.
TEST_F(Tables, ATapOnARowsDeleteControlShowsItsDeleteButton) {
    // The key window is what lets the simulated taps be hit-tested down to the table.
    auto window = makeKeyWindow();
    window->addSubview(table);
    table->setEditing(true);
    // Laying out after entering edit mode gives the visible cells their editing controls.
    table->layoutIfNeeded();
    auto& app = Application::shared();
    // Returns the centre of a row's editing control in window coordinates. If the row has no
    // control, it records a failure and returns the zero point.
    auto controlCentre = [&](int row) {
        auto cell = table->cellForRowAtIndexPath({0, row});
        auto control = cell ? cell->editingControl() : nullptr;
        EXPECT_TRUE(control) << "row " << row;
        return control ? control->convertPointTo({control->bounds().midX(), control->bounds().midY()}, nullptr)
                       : Point{};
    };

    // The point (200, 35) lies in row 0 (y 0 to 70) but away from its editing control.
    app.simulateTap({200, 35}); // the first row, away from its control
    EXPECT_FALSE(table->deleteConfirmationIndexPath());

    app.simulateTap(controlCentre(0));
    EXPECT_EQ(table->deleteConfirmationIndexPath(), (IndexPath{0, 0}));
    // Tapping row 2's control moves the confirmation there, and row 0 stops showing its own.
    app.simulateTap(controlCentre(2));
    EXPECT_EQ(table->deleteConfirmationIndexPath(), (IndexPath{0, 2}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->showingDeleteConfirmation());
    EXPECT_TRUE(list->committed.empty());

    auto button = table->cellForRowAtIndexPath({0, 2})->deleteConfirmationButton();
    ASSERT_TRUE(button);
    // A tap at the button's centre commits row 2, which removes "a.txt".
    app.simulateTap(button->convertPointTo({button->bounds().midX(), button->bounds().midY()}, nullptr));
    EXPECT_EQ(list->committed, (std::vector<IndexPath>{{0, 2}}));
    EXPECT_EQ(shownNames(*table), (std::vector<std::string>{"c.doc", "B.pdf"}));
    window->removeFromSuperview();
}

TEST_F(Tables, RowsThatCannotBeEditedOrADataSourceWithoutCommitHaveNoDelete) {
    list->editable = false;
    // A row that cannot be edited offers no swipe-to-delete.
    EXPECT_FALSE(table->swipeToDeleteRow({0, 0}));
    list->editable = true;
    list->supportsDelete = false;
    // Even an editable row offers no delete when the data source cannot commit.
    EXPECT_FALSE(table->swipeToDeleteRow({0, 0}));
    EXPECT_FALSE(table->confirmDeletion());
    EXPECT_TRUE(list->committed.empty());
    list->supportsDelete = true;
    // Row 7 is beyond the three rows.
    EXPECT_FALSE(table->swipeToDeleteRow({0, 7})); // no such row
}

TEST_F(Tables, AnUpdateThatDoesNotAddUpReloadsInsteadOfShowingAWrongTable) {
    // Laying out first makes the table count its three rows before the model changes.
    table->layoutIfNeeded();
    list->deleteOnCommit = false;
    list->names.pop_back(); // the data source lost one row...
    LogCapture log;
    // Three rows minus two deletions should leave one, but the model still holds two. The table
    // logs the mismatch and reloads from the data source instead.
    table->deleteRowsAtIndexPaths({{0, 0}, {0, 1}}, TableViewRowAnimation::Fade); // ...but two are deleted
    EXPECT_TRUE(log.contains("invalid row deletion"));
    // The reload shows the two names the model actually holds.
    EXPECT_EQ(shownNames(*table), (std::vector<std::string>{"c.doc", "B.pdf"}));
}

TEST_F(Tables, RowsBelowADeletedRowKeepTheirOwnCells) {
    auto below = table->cellForRowAtIndexPath({0, 2});
    list->names.erase(list->names.begin());
    table->deleteRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::Fade);
    // The cell that was at row 2 moves up to row 1 rather than being rebuilt, and its rectangle
    // follows: 1 × 70 = 70.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), below);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), Rect(0, 70, 320, 70));
}

TEST_F(Tables, ATapSelectsTheRowAndTellsTheDelegate) {
    auto window = makeKeyWindow();
    window->addSubview(table);
    // The point y = 100 falls in row 1, which spans 70 to 140.
    Application::shared().simulateTap({160, 100}); // inside the second row
    ASSERT_EQ(list->selected.size(), 1u);
    EXPECT_EQ(list->selected[0], (IndexPath{0, 1}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));

    table->setEditing(true);
    // While the table edits, a tap selects nothing and does not reach the delegate.
    EXPECT_FALSE(table->tapRowAtIndexPath({0, 0})); // no selection while editing
    EXPECT_EQ(list->selected.size(), 1u);
}

TEST_F(Tables, FindsRowsByTheirTextIncludingRowsOutOfView) {
    for (int i = 0; i < 10; ++i)
        list->names.push_back("file" + std::to_string(i));
    table->reloadData();
    auto window = makeKeyWindow();
    window->addSubview(table);
    // By the texts each row's picture shows, the rows out of view included.
    auto rows = HitTesting::findRows("file8");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].table, table);
    ASSERT_EQ(rows[0].indexPaths.size(), 1u);
    EXPECT_EQ(rows[0].indexPaths[0], (IndexPath{0, 11}));
    EXPECT_TRUE(HitTesting::findRows("nothing").empty());
    EXPECT_EQ(table->indexPathsForVisibleRows().front().row, 0); // looking did not scroll
}

TEST_F(Tables, SectionsWithTitlesHaveHeadersAboveTheirRows) {
    class Settings : public TableViewDataSource {
    public:
        // Two sections, the first with three rows and the second with one.
        std::optional<int> numberOfSectionsInTableView(TableView&) override { return 2; }
        int tableViewNumberOfRowsInSection(TableView&, int s) override { return s == 0 ? 3 : 1; }
        std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int s) override {
            return s == 0 ? "Viewing Options" : "Security";
        }
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&,
                                                                      const IndexPath& ip) override {
            auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
            cell->textLabel().setText("row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
            return cell;
        }
    };
    auto settings = std::make_shared<Settings>();
    auto grouped = std::make_shared<TableView>(Rect(0, 0, 320, 460), TableViewStyle::Grouped);
    grouped->setDataSource(settings);
    grouped->layoutIfNeeded();
    // Without a delegate, rows are 44 points high: a 22-point header, 3 × 44 rows and the second
    // 22-point header give y = 176.
    EXPECT_EQ(grouped->rectForRowAtIndexPath({1, 0}), Rect(0, 22 + 3 * 44 + 22, 320, 44));
    // The point (10, 10) lies in the first section's header, so it maps to no row.
    EXPECT_EQ(grouped->indexPathForRowAtPoint({10, 10}), std::nullopt); // a header, not a row
    auto canvas = TextRenderer::renderView(*grouped, {320, 460});
    EXPECT_NE(canvas.toString().find("Viewing Options"), std::string::npos);
    EXPECT_NE(canvas.toString().find("row 1.0"), std::string::npos);
}
