// The award panel: its tabs and views sized from the panel, the students' stars, the own cards
// in a four-column grid, the card tiles, and the award animation playing once over a seat.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QMovie>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RoomWidgetsTest.h"
#include "liveroom/ZRBaseCommand.h"
#include "widgets/PWCardsListWidgetItem.h"
#include "widgets/PWCardsTableWidget.h"
#include "widgets/PWElidedLabel.h"
#include "widgets/PWPlayApngWidget.h"
#include "widgets/PWStarAndCardsTabWidget.h"
#include "widgets/PWStarCountListWidget.h"
#include "widgets/PWStarCountListWidgetItem.h"
#include "widgets/PWStarCountSlider.h"

namespace {

using roomtest::App;
using roomtest::kOwnUid;
using roomtest::Screenshot;
using roomtest::WaitFor;

// The Chinese captions go through here, so they are decoded as UTF-8 whatever the locale is; the
// source must be compiled with UTF-8 narrow literals for the comparisons to hold.
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Builds the payload of a star command. The cardId is taken from the last entry, so {2, 2, 6}
// gives 6; with an empty list it keeps its default. It is read from cards->cardList because the
// parameter has already been moved from.
std::shared_ptr<ZRUserCardInfo> Cards(int uid, int total, std::vector<ZRCardItem> list) {
    auto cards = std::make_shared<ZRUserCardInfo>();
    cards->uid = uid;
    cards->totalPoint = total;
    cards->cardList = std::move(list);
    if (!cards->cardList.empty()) cards->cardId = cards->cardList.back().cardId;
    return cards;
}

// Fills in just the fields these tests use; the rest of the item keeps its defaults.
ZRCardItem Card(int id, int count, int score = 1) {
    ZRCardItem item;
    item.cardId = id;
    item.count = count;
    item.score = score;
    return item;
}

// Each test gets a fresh room and a panel placed on its page. Commands go straight to the panel,
// and the results are read back from the Qt views inside it, which are looked up by object name.
class AwardPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // The panel is created before the page is shown, so it appears together with the page. A
        // child added to a visible parent would stay hidden until shown itself.
        panel = std::make_unique<PWStarAndCardsTabWidget>(&room.Page());
        panel->setGeometry(QRect(20, 400, 495, 281));  // clear of the seats
        room.Page().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&room.Page()));
        // Object names tie the tests to the widget's layout: renaming one makes the lookup return
        // null, and the asserts in SetUp then stop the test before its body runs.
        tabs = panel->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_NE(tabs, nullptr);
        starList = panel->GetStarList()->findChild<QListWidget*>(QStringLiteral("listWidget"));
        table = panel->GetCardsTable()->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        ASSERT_TRUE(starList && table);
    }

    // The star rows in list order: name shown, tool tip, points, bar value.
    struct Row {
        // Text as displayed, which for a long name is the shortened form.
        std::string name;
        std::string toolTip;
        std::string count;
        int bar;
    };
    // Takes a fresh snapshot of the list, so it has to be called again after each command. Items
    // without a row widget are skipped, which means the result can be shorter than the list's item
    // count.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        for (int i = 0; i < starList->count(); ++i) {
            auto* row =
                qobject_cast<PWStarCountListWidgetItem*>(starList->itemWidget(starList->item(i)));
            if (!row) continue;
            auto* name = row->findChild<PWElidedLabel*>(QStringLiteral("labelName"));
            // QLabel::text() is not virtual, so the cast selects the base version, which returns
            // the text on display. The full name is available through the label's "text" property
            // instead.
            rows.push_back(
                {static_cast<QLabel*>(name)->text().toStdString(), name->toolTip().toStdString(),
                 row->findChild<QLabel*>(QStringLiteral("labelCount"))->text().toStdString(),
                 row->findChild<QSlider*>(QStringLiteral("starSlider"))->value()});
        }
        return rows;
    }

    // Returns null for an empty cell, a cell outside the table or a widget of another type, so a
    // test can also use it to prove that a cell is free.
    PWCardsListWidgetItem* Tile(int row, int column) const {
        return qobject_cast<PWCardsListWidgetItem*>(table->cellWidget(row, column));
    }
    // Neither the tile nor the label is checked for null here; both must exist, so a tile should
    // be asserted before its text is read.
    static QString TileText(PWCardsListWidgetItem* tile, const char* label) {
        return tile->findChild<QLabel*>(QLatin1String(label))->text();
    }
    // The tile's pictures are set through style sheets, so searching this string for a file name
    // tells which picture a label shows.
    static QString TileStyle(PWCardsListWidgetItem* tile, const char* label) {
        return tile->findChild<QLabel*>(QLatin1String(label))->styleSheet();
    }

    // Must stay declared before the panel. Members are destroyed in reverse order, so the panel
    // goes first and detaches itself from the page; the other way round the page would delete its
    // child and the unique_ptr would delete it again.
    roomtest::Room room;
    std::unique_ptr<PWStarAndCardsTabWidget> panel;
    QTabWidget* tabs = nullptr;
    QListWidget* starList = nullptr;
    QTableWidget* table = nullptr;
};

// The expected tab heights match 11% of the panel height cut to whole pixels, and the font sizes
// 6%: a height of 281 gives 30.91, so 30, and 16.86, so 16.
TEST_F(AwardPanel, TabsAndViewsAreSizedFromThePanel) {
    struct Case {
        QSize panel;
        int tabHeight, fontPixels;
    };
    const Case cases[] = {{{495, 281}, 30, 16}, {{400, 200}, 22, 12}, {{300, 100}, 11, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel.height());
        panel->resize(c.panel);
        ASSERT_TRUE(WaitFor([&] { return panel->size() == c.panel; }));
        // The views get what the tab bar leaves over: a 495 by 281 panel with 30 pixel tabs leaves
        // 495 by 251.
        const QSize view(c.panel.width(), c.panel.height() - c.tabHeight);
        EXPECT_EQ(panel->GetCardsTable()->minimumSize(), view);
        EXPECT_EQ(panel->GetStarList()->maximumSize(), view);
        QTabBar* bar = tabs->tabBar();
        // Applies the style sheet to the bar now, so that the tab rectangles below are measured
        // with the new style and not with a pending one.
        bar->ensurePolished();
        EXPECT_EQ(bar->tabRect(0).height(), c.tabHeight);
        // Whole-number division: at a width of 495 both tabs are 247 wide and one pixel is left
        // over.
        EXPECT_EQ(bar->tabRect(0).width(), c.panel.width() / 2);
        EXPECT_EQ(bar->tabRect(1).width(), c.panel.width() / 2);
        // The tab text's size lives only in the tabs' style.
        EXPECT_TRUE(tabs->styleSheet().contains(QStringLiteral("font-size:%1px").arg(c.fontPixels)))
            << tabs->styleSheet().toStdString();
    }
    EXPECT_EQ(tabs->tabText(0), Utf8("我的同学"));
    EXPECT_EQ(tabs->tabText(1), Utf8("我的卡牌"));
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// Only the students are added up front, so the teacher can serve later as the room user who is not
// listed yet.
TEST_F(AwardPanel, StarListShowsEveryStudentInTheOrderAdded) {
    for (const ZRRoomUser& user : room.Facade().GetUsersTeacherFirst()) {
        if (user.role == ZRRoomUser::kStudent) panel->AddUserCards(user);
    }
    // Added twice: still one row.
    panel->AddUserCards(*room.Facade().FindRoomUser(5));
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Amy");
    EXPECT_EQ(rows[1].name, "Bo");
    for (const Row& r : rows) EXPECT_EQ(r.count, "0");

    // One command and the list expected after it. The steps build on each other: points and rows
    // from earlier steps remain, so their order matters.
    struct Step {
        int uid, total;
        size_t rows;
        size_t row;  // where the uid's points show
        const char* count;
        int bar;
    };
    // The text shows the real total while the bar stops at its maximum, so 25 points read "25"
    // with the bar at 19. The step for 4711 looks at row 0 and expects the 19 left there by the
    // step before.
    const Step steps[] = {
        {5, 12, 3, 1, "12", 12},
        {5, 25, 3, 1, "25", 19},  // beyond the bar: a full bar
        {7, 19, 3, 0, "19", 19},
        {100, 3, 4, 3, "3", 3},     // a room user not listed yet joins at the end
        {4711, 8, 4, 0, "19", 19},  // not a room user: ignored
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.uid);
        // The empty card list makes this an award of points alone.
        panel->OnCommand(ZRSendStarCommand(Cards(s.uid, s.total, {}), false));
        rows = Rows();
        ASSERT_EQ(rows.size(), s.rows);
        EXPECT_EQ(rows[s.row].count, s.count);
        EXPECT_EQ(rows[s.row].bar, s.bar);
    }
    EXPECT_EQ(rows[3].name, "Ms Tan");
    // Six rows fill the list's height.
    const int h = starList->height() / 6;
    // Every item spans the list's width and takes a sixth of its height, including the row that
    // was added by a command.
    for (int i = 0; i < starList->count(); ++i)
        EXPECT_EQ(starList->item(i)->sizeHint(), QSize(starList->width(), h));
    // The bar takes three quarters of the row, cut to whole pixels: a row of 41 gives 30.75, so
    // 30.
    auto* slider = starList->itemWidget(starList->item(0))->findChild<QSlider*>();
    EXPECT_TRUE(slider->styleSheet().contains(
        QStringLiteral("height:%1px").arg(static_cast<int>(h * 0.75))));
    Screenshot(&room.Page(), QStringLiteral("award_panel_stars"), panel->geometry());
}

// User 9 is added before user 5, so a list sorted by uid would swap the two rows and fail here.
TEST_F(AwardPanel, ALongNameIsElidedWithTheFullNameAsToolTip) {
    panel->AddUserCards(*room.Facade().FindRoomUser(9));
    panel->AddUserCards(*room.Facade().FindRoomUser(5));
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Rows keep the order they were added in, not the uid order.
    EXPECT_NE(rows[0].name, "Cleo Wonderfully-Long-Name");
    // With a start position of 0, rfind can only match at the beginning, so this tests that the
    // shortened text still starts with the first name.
    EXPECT_EQ(rows[0].name.rfind("Cleo", 0), 0u) << rows[0].name;
    EXPECT_EQ(rows[0].toolTip, "Cleo Wonderfully-Long-Name");
    EXPECT_EQ(rows[1].name, "Bo");
    // A name that fits gets no tool tip.
    EXPECT_EQ(rows[1].toolTip, "");
    auto* label = starList->itemWidget(starList->item(0))->findChild<PWElidedLabel*>();
    // The property keeps the whole name even while the label shows the shortened one; the line
    // below measures the shown text, which must fit in 100 pixels.
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Cleo Wonderfully-Long-Name"));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(static_cast<QLabel*>(label)->text()), 100);
}

// Cells are handed out left to right, then row by row, in the order in which card ids first
// arrive. A card that comes again updates its own tile and takes no new cell.
TEST_F(AwardPanel, CardsTakeTheNextCellAndKeepItForTheLesson) {
    auto* stacked = panel->GetCardsTable()->findChild<QStackedWidget*>();
    ASSERT_NE(stacked, nullptr);
    // The stack shows "page" until the first own card arrives and "page_2", checked in the loop
    // below, from then on.
    EXPECT_EQ(stacked->currentWidget()->objectName(), QStringLiteral("page"));
    // Someone else's cards never reach the own grid.
    panel->OnCommand(ZRSendStarCommand(Cards(5, 3, {Card(1, 1)}), true));
    EXPECT_EQ(stacked->currentWidget()->objectName(), QStringLiteral("page"));
    EXPECT_EQ(Tile(0, 0), nullptr);

    struct Step {
        // Everything the command carries, including cards that already have a cell.
        std::vector<ZRCardItem> cards;
        int rows;                                // of the table after the step
        std::vector<std::pair<int, int>> cells;  // of the step's new card ids, in order
    };
    // In the first step card 2 comes twice in one command yet takes only cell (0, 0), so card 6
    // gets (0, 1). In the second step card 2 is known, so cards 1 and 9 take (0, 2) and (0, 3).
    const Step steps[] = {
        {{Card(2, 1), Card(2, 3), Card(6, 1)}, 1, {{0, 0}, {0, 1}}},
        {{Card(2, 4), Card(1, 1), Card(9, 2)}, 1, {{0, 2}, {0, 3}}},
        {{Card(5, 1)}, 2, {{1, 0}}},  // the fifth distinct card opens the second row
        {{Card(3, 1), Card(4, 1), Card(7, 1)}, 2, {{1, 1}, {1, 2}, {1, 3}}},
        {{Card(8, 2)}, 3, {{2, 0}}},  // the ninth a third
    };
    // The ids met so far, kept across the steps, so that the loop can tell which cards of a step
    // should open a new cell.
    std::vector<int> order;
    for (const Step& s : steps) {
        panel->OnCommand(ZRSendStarCommand(Cards(kOwnUid, 10, s.cards), true));
        EXPECT_EQ(table->rowCount(), s.rows);
        EXPECT_EQ(stacked->currentWidget()->objectName(), QStringLiteral("page_2"));
        size_t next = 0;
        for (const ZRCardItem& card : s.cards) {
            // Since an id is recorded as soon as it is met, this also skips a repeat within the
            // same step.
            if (std::find(order.begin(), order.end(), card.cardId) != order.end()) continue;
            order.push_back(card.cardId);
            // Guards the index below: a step with more new cards than expected cells fails here
            // and does not read past the end.
            ASSERT_LT(next, s.cells.size());
            const auto cell = s.cells[next++];
            SCOPED_TRACE(card.cardId);
            PWCardsListWidgetItem* tile = Tile(cell.first, cell.second);
            ASSERT_NE(tile, nullptr);
            // The expected name comes from the tile class's own table, so this proves which card
            // sits in the cell; the wording itself is compared for cards 2 and 6 after the loop.
            EXPECT_EQ(TileText(tile, "labelContent"),
                      PWCardsListWidgetItem::CardKinds().at(card.cardId).name);
            QTableWidgetItem* item = table->item(cell.first, cell.second);
            ASSERT_NE(item, nullptr);
            // Each cell's item carries its own row under UserRole and its column under the role
            // after it.
            EXPECT_EQ(item->data(Qt::UserRole).toInt(), cell.first);
            EXPECT_EQ(item->data(Qt::UserRole + 1).toInt(), cell.second);
        }
        // Catches the opposite mismatch, a step that lists more cells than it has new cards.
        EXPECT_EQ(next, s.cells.size());
    }
    // Counts change in place: card 2 shows the last count sent for it.
    PWCardsListWidgetItem* helpful = Tile(0, 0);
    // Card 2 was sent with counts 1, 3 and 4, so 4 must remain: counts replace each other and are
    // not added up to 8.
    EXPECT_EQ(TileText(helpful, "labelContent"), Utf8("积极发言"));
    EXPECT_EQ(TileText(helpful, "labelCount"), QStringLiteral("4"));
    EXPECT_TRUE(TileStyle(helpful, "labelCount").contains(QStringLiteral("Card_green.png")));
    EXPECT_TRUE(TileStyle(helpful, "labelImage").contains(QStringLiteral("positive_b_card.png")));
    PWCardsListWidgetItem* leaving = Tile(0, 1);
    EXPECT_EQ(TileText(leaving, "labelContent"), Utf8("离开座位"));
    EXPECT_TRUE(TileStyle(leaving, "labelCount").contains(QStringLiteral("Card_red.png")));

    // Four cards per row, two rows in view.
    const QSize grid = panel->GetCardsTable()->minimumSize();
    // For the fixture's panel the grid is 495 by 251, so a cell is 123 by 125, the first cell size
    // used in the CardTile test.
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(table->columnWidth(column), grid.width() / 4);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(table->rowHeight(row), grid.height() / 2);
    EXPECT_EQ(Tile(1, 2)->size(), QSize(grid.width() / 4, grid.height() / 2));
    // The student tab is the current one at the start, so the picture needs the switch to show the
    // cards.
    tabs->setCurrentIndex(1);
    Screenshot(&room.Page(), QStringLiteral("award_panel_cards"), panel->geometry());
}

// Here the panel is the one the room itself provides, so the test covers the wiring from the
// room's dispatch to the panel, which the fixture bypasses by calling OnCommand directly.
TEST(AwardPanelInRoom, TheEnteredRoomShowsItsStudentsAndTheOwnCards) {
    roomtest::Room room(roomtest::Room::kEntered);
    PWStarAndCardsTabWidget* panel = room.Facade().GetAwardPanel();
    ASSERT_NE(panel, nullptr);
    // isVisibleTo asks whether the panel would show if the page did, so the page need not be on
    // screen.
    EXPECT_TRUE(panel->isVisibleTo(&room.Page()));
    auto* list = panel->GetStarList()->findChild<QListWidget*>(QStringLiteral("listWidget"));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    // Collects the points label of each row; the three students all start at 0.
    for (int i = 0; i < list->count(); ++i)
        names.push_back(list->itemWidget(list->item(i))
                            ->findChild<QLabel*>("labelCount")
                            ->text()
                            .toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"0", "0", "0"}));

    // An award of the own user through the room's dispatch reaches both tabs.
    room.Facade().DispatchCommand(ZRSendStarCommand(Cards(kOwnUid, 6, {Card(5, 2)}), true));
    auto* table = panel->GetCardsTable()->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    auto* tile = qobject_cast<PWCardsListWidgetItem*>(table->cellWidget(0, 0));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->findChild<QLabel*>("labelContent")->text(), Utf8("成就达成"));
    // The own user's row is the first one, and the same command that filled the card cell has set
    // its points to 6.
    EXPECT_EQ(list->itemWidget(list->item(0))->findChild<QLabel*>("labelCount")->text(),
              QStringLiteral("6"));
}

TEST(CardTile, PlacesItsPartsForTheCellAndIgnoresUnknownCards) {
    // Widgets need a running application object, and no Room is created here, so it has to come
    // before the tile.
    App();
    PWCardsListWidgetItem tile;
    auto* image = tile.findChild<QLabel*>(QStringLiteral("labelImage"));
    auto* count = tile.findChild<QLabel*>(QStringLiteral("labelCount"));
    auto* content = tile.findChild<QLabel*>(QStringLiteral("labelContent"));
    ASSERT_TRUE(image && count && content);
    // Card 12 is unknown to the tile, so the count stays empty and the name label is left as it
    // was. That text happens to equal the name of card 5.
    tile.UpdateCard(Card(12, 3));
    EXPECT_EQ(content->text(), Utf8("成就达成"));
    EXPECT_TRUE(count->text().isEmpty());
    struct Case {
        QSize cell;
        // For a 123 by 125 cell: ih = 106 and iw = int(84.8) = 84. With a margin of 6 the left
        // edge is 123 - 84 - 6 = 33.
        QRect image;
        // The count starts 16 pixels from the right edge: 123 - 16 = 107.
        QPoint count;
        // The name label is 48 wide and centred under the image: 33 + 84 / 2 - 24 = 51. Its top is
        // the image's bottom, 6 + 106 = 112.
        QPoint content;
    };
    // ih = h - 19, iw = int(ih * 0.8); the image hugs the top right, the name sits under it.
    const Case cases[] = {
        {{123, 125}, {33, 6, 84, 106}, {107, 0}, {51, 112}},
        {{106, 120}, {20, 6, 80, 101}, {90, 0}, {36, 107}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell.width());
        tile.SetItemSize(c.cell);
        EXPECT_EQ(tile.size(), c.cell);
        EXPECT_EQ(image->geometry(), c.image);
        EXPECT_EQ(count->pos(), c.count);
        EXPECT_EQ(content->pos(), c.content);
    }
    // A name wider than the designer's label grows and stays centred under the picture.
    tile.UpdateCard(Card(4, 1));
    EXPECT_EQ(content->text(), Utf8("有创意111"));
    EXPECT_GT(content->width(), 48);
    EXPECT_GE(content->width(), content->sizeHint().width());
    // Both centres are rounded to whole pixels, so they may differ by one.
    EXPECT_LE(std::abs(content->geometry().center().x() - image->geometry().center().x()), 1);
}

// Each input is one that would move an ordinary slider: a click beyond the handle, a drag, and a
// turn of the wheel.
TEST(StarBar, ThePointerAndTheWheelCannotMoveIt) {
    App();
    PWStarCountSlider bar;
    bar.setOrientation(Qt::Horizontal);
    bar.setMaximum(19);
    bar.resize(200, 20);
    bar.setValue(7);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(190, 10));
    EXPECT_EQ(bar.value(), 7);
    // The handle for 7 of 19 on a 200 pixel bar lies around x = 70, so the press lands near it and
    // the move to x = 5 would drag it towards 0.
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(70, 10));
    // Built by hand so that the left button counts as held during the move; a slider takes a move
    // without it as mere hovering.
    QMouseEvent drag(QEvent::MouseMove, QPointF(5, 10), bar.mapToGlobal(QPoint(5, 10)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &drag);
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
    EXPECT_EQ(bar.value(), 7);
    // An angle delta of 120 is one notch of a common mouse wheel.
    QWheelEvent wheel(QPointF(50, 10), bar.mapToGlobal(QPoint(50, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&bar, &wheel);
    EXPECT_EQ(bar.value(), 7);
    // A plain slider moves on the same input: the events did arrive.
    QSlider plain(Qt::Horizontal);
    // This slider is never shown, which does not matter because sendEvent delivers straight to the
    // object. It has the same range, size and value as the bar, so only the class differs.
    plain.setMaximum(19);
    plain.resize(200, 20);
    plain.setValue(7);
    QApplication::sendEvent(&plain, &wheel);
    EXPECT_NE(plain.value(), 7);
}

// ---- award animation ----

TEST(AwardAnimation, EveryCardButOneHasAnAnimatedPicture) {
    App();
    PWPlayApngWidget player;  // registers the pictures
    struct Case {
        int cardId;
        const char* animation;
    };
    // Card 8 is the one known card without a picture; 0 and 10 lie just outside the known ids and
    // must give an empty path too.
    const Case cases[] = {
        {1, ":/Res/card_help.apng"},
        {2, ":/Res/card_positive.apng"},
        {3, ":/Res/card_cooperate.apng"},
        {4, ":/Res/card_creative.apng"},
        {5, ":/Res/card_honor.apng"},
        {6, ":/Res/card_leave.apng"},
        {7, ":/Res/card_disturb_class.apng"},
        {8, ""},
        {9, ":/Res/card_time.apng"},
        {0, ""},
        {10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cardId);
        EXPECT_EQ(PWPlayApngWidget::AnimationOf(c.cardId).toStdString(), c.animation);
        // No path, so there is no file to open.
        if (*c.animation == '\0') continue;
        // The format is named explicitly, so the check fails if the image plugin for it is not
        // available, even though the resource exists.
        QImageReader reader(QString::fromLatin1(c.animation), "apng");
        ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
        EXPECT_GT(reader.imageCount(), 10);
        // Qt counts the repeats after the first pass here, and an endless animation would give -1.
        EXPECT_EQ(reader.loopCount(), 0);  // one pass
    }
    // None of the cards above maps to this picture, but it is still in the resources and must be
    // readable.
    QImageReader unused(QStringLiteral(":/Res/card_passive.apng"), "apng");
    EXPECT_TRUE(unused.canRead());
}

TEST(AwardAnimation, PlaysOnePassOverTheGivenRectangleThenHides) {
    App();
    PWPlayApngWidget player;
    const QRect seat(100, 80, 320, 240);
    player.setGeometry(seat);
    QMovie* movie = player.GetMovie();
    // Connected before PlayCard so that frame 0 is recorded as well; the count at the end depends
    // on it.
    QSignalSpy frames(movie, &QMovie::frameChanged);
    EXPECT_FALSE(player.isVisible());

    player.PlayCard(5);
    EXPECT_EQ(movie->fileName(), QStringLiteral(":/Res/card_honor.apng"));
    EXPECT_EQ(movie->format(), QByteArray("apng"));
    ASSERT_TRUE(movie->isValid());
    EXPECT_TRUE(player.isVisible());
    EXPECT_EQ(player.geometry(), seat);
    const int count = movie->frameCount();
    ASSERT_GT(count, 10);
    // Half way through, held there however busy the machine is, the picture covers the seat.
    QObject::connect(movie, &QMovie::frameChanged, &player, [&](int frame) {
        // Runs inside the frame signal, so the movie cannot get past this frame: with 20 frames it
        // stops at 10. After the resume it goes on with 11, so the pause happens once in a pass.
        if (frame == count / 2) movie->setPaused(true);
    });
    ASSERT_TRUE(WaitFor([&] { return movie->state() == QMovie::Paused; }));
    EXPECT_EQ(movie->currentFrameNumber(), count / 2);
    // The frames are scaled to the player's size, not shown at the size stored in the file.
    EXPECT_EQ(movie->currentPixmap().size(), seat.size());
    auto* label = player.findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->movie(), movie);
    // Grabs what the widget really paints. An alpha above 200 of 255 in the centre shows that the
    // picture is drawn there nearly opaque.
    const QImage middle = player.grab().toImage();
    EXPECT_GT(qAlpha(middle.pixel(seat.width() / 2, seat.height() / 2)), 200);
    Screenshot(&player, QStringLiteral("award_animation"));
    // Without this the movie would stay at the middle frame, the pass would not finish and the
    // wait below would fail.
    movie->setPaused(false);

    ASSERT_TRUE(WaitFor([&] { return !player.isVisible(); }));
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    std::vector<int> seen;
    // The signal's first argument is the frame number.
    for (const QList<QVariant>& args : frames) seen.push_back(args[0].toInt());
    ASSERT_EQ(static_cast<int>(seen.size()), count);  // every frame once, in order
    // The size was asserted first, so the index stays within the recorded frames.
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[i], i);

    // A card without animation plays nothing.
    frames.clear();
    // The player was used just before, so this also shows that the previous animation is not
    // started again.
    player.PlayCard(8);
    EXPECT_FALSE(player.isVisible());
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    EXPECT_EQ(frames.count(), 0);
}

}  // namespace
