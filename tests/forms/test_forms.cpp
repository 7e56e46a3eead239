// SPDX-License-Identifier: MIT
// The form library on its Qt backend: window handles and posted messages,
// events that only the user's actions run, accelerators, tab order, colours,
// fonts and placing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>
#include <vector>

#define YAV_OFFSCREEN_APP_MAIN
#include "offscreen_app.h"
#include "yav/forms.h"
#include "yav/forms_qt.h"

namespace {

using namespace yav::forms;
using yav::forms::qt::WidgetOf;
using yav::forms::testing::FormHolder;

// Tests the form library from both sides: through its own classes, and through the Qt widgets
// behind them, which WidgetOf returns. Most tests build a TestForm, act on it from code or with
// simulated keys and clicks, and then read the vectors in which its handlers and its WndProc
// record what ran. Posted messages and some Qt events arrive only when the event loop turns, so a
// test calls ProcessMessages or waits before it checks for them. The application object is shared
// by the whole program, so each test has to free its forms.
constexpr UINT kTestMessage = WM_USER + 7;

// A form with one control of each kind under test. Handlers and WndProc only append to the public
// vectors, so a test can check how often something ran, with which sender and on which thread.
class TestForm : public TForm {
public:
    explicit TestForm(TComponent* owner) : TForm(owner) {
        SetCaption("Test");
        SetBounds(10, 10, 300, 200);
        list = new TListBox(this);
        list->SetBounds(120, 10, 100, 100);
        list->SetTabOrder(0);
        combo = new TComboBox(this);
        combo->SetBounds(10, 30, 100, 21);
        combo->SetStyle(csDropDownList);
        combo->SetTabOrder(1);
        button = new TButton(this);
        button->SetBounds(10, 120, 75, 25);
        button->SetCaption("&Go");
        button->SetTabOrder(2);
        label = new TLabel(this);
        label->SetBounds(10, 10, 40, 13);
        label->SetCaption("&Choice");
        // Alt+C on the label goes to this control. The label "plain" below gets no such control,
        // so the two cover both ways of treating the & mark.
        label->SetFocusControl(combo);
        plain = new TLabel(this);
        plain->SetBounds(120, 120, 60, 13);
        // A single & marks the accelerator and a double one stands for a literal &, so this
        // caption shows as "Plain & simple".
        plain->SetCaption("&Plain && simple");
        for (const char* s : {"one", "two", "three"}) {
            combo->Items().Add(s);
            list->Items().Add(s);
        }
        // Connected after the items are added, so the vectors record nothing from the filling
        // above.
        combo->OnChange = [this](TComponent* s) { changes.push_back(s); };
        list->OnClick = [this](TComponent* s) { clicks.push_back(s); };
        button->OnClick = [this](TComponent* s) { presses.push_back(s); };
    }

    TListBox* list;
    TComboBox* combo;
    TButton* button;
    TLabel* label;
    TLabel* plain;
    std::vector<TComponent*> changes, clicks, presses;
    std::vector<TMessage> received;
    // Filled together with received: entry i is the thread that handled message i.
    std::vector<std::thread::id> receivedOn;

protected:
    void WndProc(TMessage& m) override {
        // Everything but the test message must still reach TForm, which does the form's own
        // handling.
        if (m.Msg != kTestMessage) return TForm::WndProc(m);
        received.push_back(m);
        receivedOn.push_back(std::this_thread::get_id());
    }
};

// Waits for a condition that a queued Qt event brings about (a button's
// animated click); the bound only keeps a broken build from hanging.
bool ProcessUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
    // Asked once more after the loop, so a condition met during the last wait still counts. The
    // wait is at most 500 times 10 ms, about five seconds.
    return done();
}

// Focus and accelerators work only in an active window, so the keyboard tests call this first. It
// returns void because ASSERT_TRUE needs that.
void ShowActive(TForm& form) {
    form.Show();
    QWidget* w = WidgetOf(form);
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

// --- handles and posted messages ---

TEST(FormHandles, AreSmallLiveNumbersUntilTheFormIsFreed) {
    // Held by a bare pointer, not a FormHolder, because this test frees it halfway through.
    TestForm* a = Application->CreateForm<TestForm>();
    FormHolder<TestForm> b;
    // The window handle is made on demand: none exists until Handle() is first called.
    EXPECT_FALSE(a->HandleAllocated());
    const HWND ha = a->Handle();
    const HWND hb = b->Handle();
    EXPECT_EQ(a->Handle(), ha) << "a handle stays the window's";
    EXPECT_NE(ha, nullptr);
    EXPECT_NE(ha, hb);
    for (HWND h : {ha, hb}) {
        // The timer hands it on as a 32-bit signed value.
        const auto v = reinterpret_cast<intptr_t>(h);
        EXPECT_GT(v, 0);
        EXPECT_LE(v, INT32_MAX);
        EXPECT_TRUE(IsWindow(h));
    }

    // Queued, then the window goes before its loop runs: the queued messages
    // go with it, and later posts are refused.
    EXPECT_NE(PostMessageA(ha, kTestMessage, 1, 2), 0);
    Application->FreeForm(a);
    // Running the loop after the form is gone shows that the message queued above is not delivered
    // to a freed window.
    Application->ProcessMessages();
    EXPECT_FALSE(IsWindow(ha));
    EXPECT_EQ(PostMessageA(ha, kTestMessage, 0, 0), 0);
    EXPECT_EQ(PostMessageA(nullptr, kTestMessage, 0, 0), 0);
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_TRUE(IsWindow(hb)) << "another window is not touched";
    EXPECT_TRUE(b->received.empty());
}

TEST(FormMessages, PostsFromManyThreadsArriveInOrderOnTheMainThread) {
    FormHolder<TestForm> f;
    const HWND h = f->Handle();
    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> threads;
    // One counter per thread, so that the threads write to separate elements and need no lock.
    std::vector<int> refused(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (PostMessageA(h, kTestMessage, static_cast<WPARAM>(t), i) == 0) ++refused[t];
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, std::vector<int>(kThreads, 0));
    EXPECT_TRUE(f->received.empty()) << "handled in the loop, not by the poster";

    Application->ProcessMessages();
    ASSERT_EQ(f->received.size(), static_cast<size_t>(kThreads * kEach));
    // The next number expected from each thread. Posts of different threads may interleave freely;
    // only the order within one thread is checked.
    std::vector<LPARAM> next(kThreads, 0);
    for (size_t i = 0; i < f->received.size(); ++i) {
        const TMessage& m = f->received[i];
        // Fatal, because WParam is used as an index into next on the following line.
        ASSERT_LT(m.WParam, static_cast<WPARAM>(kThreads));
        EXPECT_EQ(m.LParam, next[m.WParam]++) << "from thread " << m.WParam;
        EXPECT_EQ(f->receivedOn[i], std::this_thread::get_id());
    }
}

TEST(FormMessages, RefusedPostsQueueNothing) {
    FormHolder<TestForm> f;
    // The next two posts return 0 and the third is accepted, so exactly one message may arrive.
    yav::forms::qt::RefuseNextPosts(2);
    EXPECT_EQ(PostMessageA(f->Handle(), kTestMessage, 0, 0), 0);
    EXPECT_EQ(PostMessageA(f->Handle(), kTestMessage, 0, 0), 0);
    EXPECT_NE(PostMessageA(f->Handle(), kTestMessage, 0, 0), 0);
    Application->ProcessMessages();
    EXPECT_EQ(f->received.size(), 1u);
}

TEST(FormMessages, PerformHandlesAtOnce) {
    FormHolder<TestForm> f;
    // No ProcessMessages follows: Perform has to run WndProc before it returns.
    f->Perform(kTestMessage, 3, 4);
    ASSERT_EQ(f->received.size(), 1u);
    EXPECT_EQ(f->received[0].WParam, 3u);
    EXPECT_EQ(f->received[0].LParam, 4);
}

// --- selection from code and by the user ---

TEST(ListEvents, SelectingFromCodeRunsNoHandler) {
    struct Case {
        const char* what;
        std::function<void(TestForm&)> act;
    };
    const Case cases[] = {
        {"combo ItemIndex", [](TestForm& f) { f.combo->SetItemIndex(2); }},
        {"combo ItemIndex none", [](TestForm& f) { f.combo->SetItemIndex(-1); }},
        {"combo first item into an empty list",
         [](TestForm& f) {
             // A QComboBox selects the first item added to an empty list by itself and signals the
             // change; that signal must not reach OnChange.
             f.combo->Items().Clear();
             f.combo->Items().Add("x");
             f.combo->SetItemIndex(0);
         }},
        {"combo cleared with a selection",
         [](TestForm& f) {
             // Clearing drops the selection from 1 to none, which is a change of index in Qt but
             // not a choice of the user's.
             f.combo->SetItemIndex(1);
             f.combo->Items().Clear();
         }},
        {"list ItemIndex", [](TestForm& f) { f.list->SetItemIndex(1); }},
        {"list refilled",
         [](TestForm& f) {
             f.list->SetItemIndex(2);
             f.list->Items().Clear();
             f.list->Items().Add("a");
             f.list->SetItemIndex(0);
         }},
    };
    for (const Case& c : cases) {
        FormHolder<TestForm> f;
        c.act(*f);
        // Gives a handler call that was queued rather than made directly the chance to show up.
        Application->ProcessMessages();
        EXPECT_TRUE(f->changes.empty()) << c.what;
        EXPECT_TRUE(f->clicks.empty()) << c.what;
    }
}

TEST(ListEvents, ControlsStartWithoutASelectionAndShowTheOneSetFromCode) {
    FormHolder<TestForm> f;
    auto* combo = static_cast<QComboBox*>(WidgetOf(*f->combo));
    auto* list = static_cast<QListWidget*>(WidgetOf(*f->list));
    EXPECT_EQ(f->combo->ItemIndex(), -1);
    // Three items were added to the empty box, yet Qt's own choice of the first one must not
    // remain.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(f->combo->Text(), "");
    f->combo->SetItemIndex(2);
    f->list->SetItemIndex(1);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(f->combo->Text(), "three");
    EXPECT_EQ(list->currentRow(), 1);
    f->combo->SetItemIndex(7);
    EXPECT_EQ(f->combo->ItemIndex(), -1) << "out of range selects nothing";
}

TEST(ListEvents, TheUsersChoiceRunsTheHandlerOncePerAction) {
    FormHolder<TestForm> f;
    ShowActive(*f);
    auto* combo = static_cast<QComboBox*>(WidgetOf(*f->combo));
    auto* list = static_cast<QListWidget*>(WidgetOf(*f->list));
    // Sets the starting point for the arrow key without adding to changes: Down then moves from 0
    // to 1.
    f->combo->SetItemIndex(0);

    // The drop-down list: arrow keys change the selection.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(f->combo->ItemIndex(), 1);
    ASSERT_EQ(f->changes.size(), 1u);
    EXPECT_EQ(f->changes[0], f->combo);

    // The list box: a click, a click on the item already selected, a key.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    // The viewport receives an item view's mouse events, and visualItemRect gives its coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(f->list->ItemIndex(), 1);
    EXPECT_EQ(f->clicks.size(), 1u);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(f->clicks.size(), 2u);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(f->list->ItemIndex(), 2);
    EXPECT_EQ(f->clicks.size(), 3u);
    // Still the one change from the arrow key: nothing done in the list box reached the combo box.
    EXPECT_EQ(f->changes.size(), 1u);
}

TEST(ListEvents, ChooseAndClickItemActAsTheUser) {
    FormHolder<TestForm> f;
    // The first call moves the selection from none to 1 and runs OnChange; the second finds 1
    // already selected and does not.
    f->combo->Choose(1);
    f->combo->Choose(1);
    EXPECT_EQ(f->changes.size(), 1u) << "choosing the selected item changes nothing";
    f->list->ClickItem(0);
    f->list->ClickItem(0);
    EXPECT_EQ(f->clicks.size(), 2u) << "each click is the user's choice";
    // Indexes outside the list, above and below, must leave both counts as they were.
    f->combo->Choose(9);
    f->list->ClickItem(-1);
    EXPECT_EQ(f->changes.size(), 1u);
    EXPECT_EQ(f->clicks.size(), 2u);
}

TEST(DropDownList, OffersOnlyItsItems) {
    FormHolder<TestForm> f;
    auto* combo = static_cast<QComboBox*>(WidgetOf(*f->combo));
    EXPECT_FALSE(combo->isEditable());
    f->combo->SetStyle(csDropDown);
    EXPECT_TRUE(combo->isEditable());
}

// --- keyboard ---

TEST(Keyboard, AcceleratorsFocusTheLabelsControlAndPressButtons) {
    FormHolder<TestForm> f;
    ShowActive(*f);
    auto* label = static_cast<QLabel*>(WidgetOf(*f->label));
    auto* plain = static_cast<QLabel*>(WidgetOf(*f->plain));
    EXPECT_EQ(label->buddy(), WidgetOf(*f->combo));
    EXPECT_EQ(plain->buddy(), nullptr);
    EXPECT_EQ(plain->text(), "Plain & simple") << "no focus control: the mark is not shown";

    // Focus starts away from the combo box, so finding it there afterwards is the work of Alt+C.
    f->list->SetFocus();
    QTest::keyClick(WidgetOf(*f), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(f->combo->Focused());
    EXPECT_EQ(f->ActiveControl(), f->combo);

    QTest::keyClick(WidgetOf(*f), Qt::Key_G, Qt::AltModifier);
    EXPECT_TRUE(ProcessUntil([&] { return !f->presses.empty(); }));
    EXPECT_EQ(f->presses.size(), 1u);
}

TEST(Keyboard, TabMovesThroughTheTabOrder) {
    FormHolder<TestForm> f;
    ShowActive(*f);
    f->list->SetFocus();
    std::vector<TWinControl*> seen;
    for (int i = 0; i < 3; ++i) {
        // Recorded before the key is sent, so the three entries are the start and two moves; the
        // third Tab is checked by the last line.
        seen.push_back(f->ActiveControl());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const std::vector<TWinControl*> expected{f->list, f->combo, f->button};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(f->ActiveControl(), f->list) << "and round again";
}

// --- looks ---

TEST(Looks, LabelsPaintTheirOwnColourOnlyWhenTheyHaveOne) {
    FormHolder<TestForm> f;
    auto* label = static_cast<QLabel*>(WidgetOf(*f->label));
    EXPECT_TRUE(f->label->ParentColor());
    EXPECT_FALSE(label->autoFillBackground());
    // Giving a colour turns ParentColor off as a side effect; setting ParentColor again, below,
    // stops the label painting its own.
    f->label->SetColor(clLime);
    EXPECT_FALSE(f->label->ParentColor());
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(0, 255, 0));
    f->label->SetColor(clGreen);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(0, 128, 0));
    f->label->SetParentColor(true);
    EXPECT_FALSE(label->autoFillBackground());
}

TEST(Looks, FontSizeInPoints) {
    struct Case {
        int height, ppi, points;
    };
    // Points are the height times 72 over the pixels per inch, rounded to nearest: 11 * 72 / 96 =
    // 8.25 gives 8, and 13 * 72 / 96 = 9.75 gives 10, where cutting off would give 9.
    for (const Case c : {Case{-11, 96, 8}, Case{-13, 96, 10}, Case{-16, 96, 12}, Case{-14, 120, 8},
                         Case{-20, 144, 10}}) {
        TFont font;
        font.Height = c.height;
        font.PixelsPerInch = c.ppi;
        EXPECT_EQ(font.Size(), c.points) << c.height << " at " << c.ppi;
    }
}

TEST(Looks, TheDesignersFontOrTheNearestSansSerifAtEightPoints) {
    FormHolder<TestForm> f;
    const std::string family = f->FontFamilyInUse();
    const bool designers = QFontDatabase::families().contains("MS Sans Serif");
    if (designers) {
        EXPECT_EQ(family, "MS Sans Serif");
    }
    EXPECT_FALSE(family.empty());
    EXPECT_EQ(family.find("Mono"), std::string::npos);
    // "Serif" alone in the name means a serif face, but "Sans Serif" does not, so the word is
    // accepted when "Sans" is there as well.
    EXPECT_TRUE(family.find("Serif") == std::string::npos ||
                family.find("Sans") != std::string::npos)
        << family << " is a serif face";
    // QFontInfo describes the font really used, which can differ from the one asked for.
    EXPECT_EQ(QFontInfo(WidgetOf(*f)->font()).pointSize(), 8);
    EXPECT_EQ(WidgetOf(*f->button)->font(), WidgetOf(*f)->font()) << "controls use the form's font";
}

TEST(Looks, AutoSizeGrowsALabelToItsCaptionButNeverShrinksIt) {
    FormHolder<TestForm> f;
    auto* label = new TLabel(&*f);
    // Far too small for the caption set next, so the label has to grow.
    label->SetBounds(0, 0, 2, 2);
    label->SetCaption("A rather long caption");
    const QFontMetrics fm(WidgetOf(*label)->font());
    EXPECT_GE(label->Width(), fm.horizontalAdvance("A rather long caption"));
    EXPECT_EQ(WidgetOf(*label)->width(), label->Width());
    label->SetBounds(0, 0, 400, 40);
    EXPECT_EQ(label->Width(), 400);
    EXPECT_EQ(label->Height(), 40);
    label->SetAutoSize(false);
    // With AutoSize off the bounds are taken as given, even though the caption no longer fits.
    label->SetBounds(0, 0, 5, 5);
    EXPECT_EQ(label->Width(), 5);
}

TEST(Looks, ControlsSitAtTheirPlaceInTheClientArea) {
    FormHolder<TestForm> f;
    EXPECT_EQ(WidgetOf(*f->combo)->geometry(), QRect(10, 30, 100, 21));
    EXPECT_EQ(WidgetOf(*f->button)->geometry(), QRect(10, 120, 75, 25));
    // A classic frame: 4 pixels each side and a 19-pixel caption.
    EXPECT_EQ(f->ClientWidth(), 300 - 8);
    EXPECT_EQ(f->ClientHeight(), 200 - 8 - 19);
}

// --- showing and closing ---

TEST(Showing, CentredWhenFirstShownOnly) {
    FormHolder<TestForm> f;
    f->SetPosition(poScreenCenter);
    f->Show();
    QWidget* w = WidgetOf(*f);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // 300 and 200 are the form's own size from its constructor. In an 800 by 600 area at the
    // origin the window would land at 250, 200.
    EXPECT_EQ(w->pos(),
              QPoint(area.x() + (area.width() - 300) / 2, area.y() + (area.height() - 200) / 2));
    f->Hide();
    w->move(5, 6);
    f->Show();
    EXPECT_EQ(w->pos(), QPoint(5, 6)) << "the user's place is kept";
}

TEST(Closing, OnCloseDecides) {
    struct Case {
        TCloseAction action;
        bool visibleAfter;
    };
    for (const Case c : {Case{caNone, true}, Case{caHide, false}}) {
        FormHolder<TestForm> f;
        FormHolder<TestForm> other;  // f is not the main form then if a main one exists
        int calls = 0;
        f->OnClose = [&](TComponent* sender, TCloseAction& a) {
            ++calls;
            EXPECT_EQ(sender, f.form);
            // The action arrives as caHide, so a handler that leaves it alone lets the form hide.
            EXPECT_EQ(a, caHide);
            a = c.action;
        };
        f->Show();
        // The user closes the window.
        WidgetOf(*f)->close();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(f->Visible(), c.visibleAfter);
        EXPECT_EQ(WidgetOf(*f)->isVisible(), c.visibleAfter);
        f->Show();
        // Closing from code has to ask the same handler, hence the second call.
        f->Close();
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(WidgetOf(*f)->isVisible(), c.visibleAfter);
    }
}

TEST(Closing, ClosingTheMainFormEndsTheLoop) {
    // The first form created becomes the main form, so a form left over from another test would
    // take that place from f.
    ASSERT_EQ(Application->MainForm(), nullptr) << "an earlier test left its form";
    FormHolder<TestForm> f;
    EXPECT_EQ(Application->MainForm(), f.form);
    // Closed from inside the loop, as a user's click would.
    QTimer::singleShot(0, [&] { f->Close(); });
    // Blocks until the main form closes; without the timer set above it would have nothing to end
    // it.
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(f->Visible());
}

}  // namespace
