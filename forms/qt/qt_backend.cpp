// SPDX-License-Identifier: MIT
// The form library's windows on Qt 6 Widgets, and the window messages that
// PostMessageA queues for them.
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStringDecoder>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "yav/forms.h"
#include "yav/forms_peer.h"
#include "yav/forms_qt.h"

namespace yav::forms::qt {
namespace {

// --- widgets by owner, for WidgetOf (main thread only) ---

std::unordered_map<const TComponent*, QWidget*>& Widgets() {
    static std::unordered_map<const TComponent*, QWidget*> map;
    return map;
}

// --- live windows and their handles ---

// Handles are small integers so that they fit the timer's 32-bit user value;
// they count up and are never reused, so a stale handle never reaches a newer
// window.
class WindowRegistry {
public:
    HWND Add(QObject* window) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t id = next_++;
        live_[id] = window;
        return reinterpret_cast<HWND>(id);
    }
    void Remove(HWND handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(reinterpret_cast<uintptr_t>(handle));
    }
    bool IsLive(HWND handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.count(reinterpret_cast<uintptr_t>(handle)) != 0;
    }
    // Queued under the lock, so the window cannot go between the lookup and
    // the post; a window that goes later drops its queued events with itself.
    bool Post(HWND handle, QEvent* event) {
        std::unique_ptr<QEvent> owned(event);
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == live_.end()) return false;
        if (refuse_ > 0) {
            --refuse_;
            return false;
        }
        QCoreApplication::postEvent(it->second, owned.release());
        return true;
    }
    void Refuse(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = count;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, QObject*> live_;
    uintptr_t next_ = 1;
    int refuse_ = 0;
};

WindowRegistry& Registry() {
    static WindowRegistry registry;
    return registry;
}

class MessageEvent : public QEvent {
public:
    MessageEvent(UINT msg, WPARAM w, LPARAM l) : QEvent(Type()), message{msg, w, l, 0} {}
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    TMessage message;
};

// --- colours and fonts ---

QColor ToQColor(TColor c, const QPalette& palette) {
    if (IsSystemColor(c)) {
        switch (c & 0xFF) {
            case 5:
                return palette.color(QPalette::Base);
            case 8:
                return palette.color(QPalette::WindowText);
            case 15:
                return palette.color(QPalette::Window);
            case 18:
                return palette.color(QPalette::ButtonText);
            default:
                return palette.color(QPalette::Window);
        }
    }
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// Text is kept as the bytes it came as; only its display is decoded. Names
// from devices and SoundFont files are mostly ASCII, sometimes UTF-8, and
// otherwise in an 8-bit code page, shown here as Latin-1.
QString Shown(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return text;
}

// Faces drawn to the same widths as the designer's font, nearest first; when
// none is installed, the system's own sans-serif face.
QString ResolveFamily(const std::string& wanted) {
    const QString name = QString::fromStdString(wanted);
    const QStringList families = QFontDatabase::families();
    auto installed = [&](const QString& f) { return families.contains(f, Qt::CaseInsensitive); };
    if (installed(name)) return name;
    for (const char* f : {"Microsoft Sans Serif", "Tahoma", "Liberation Sans", "Arimo", "Arial",
                          "Nimbus Sans", "Helvetica"}) {
        if (installed(QString::fromLatin1(f))) return QString::fromLatin1(f);
    }
    QFont generic;
    generic.setStyleHint(QFont::SansSerif);
    generic.setFamilies({QStringLiteral("sans-serif")});
    return QFontInfo(generic).family();
}

QFont ToQFont(const TFont& f) {
    QFont font(ResolveFamily(f.Name));
    font.setPointSize(f.Size());
    font.setBold((f.Style & fsBold) != 0);
    font.setItalic((f.Style & fsItalic) != 0);
    font.setUnderline((f.Style & fsUnderline) != 0);
    font.setStrikeOut((f.Style & fsStrikeOut) != 0);
    return font;
}

// "&&" stands for "&"; a single "&" only marks the next letter.
QString WithoutMnemonic(const std::string& caption) {
    const QString in = Shown(caption);
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != u'&')
            out += in[i];
        else if (i + 1 < in.size())
            out += in[++i];
    }
    return out;
}

// Changes made from code are not the user's: signals are ignored meanwhile.
class Guard {
public:
    explicit Guard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Guard() { flag_ = old_; }

private:
    bool& flag_;
    bool old_;
};

// --- control peers ---

template <class Base, class W>
class WidgetPeer : public Base {
public:
    WidgetPeer(const TComponent& owner, QWidget* parent) : owner_(owner), widget_(new W(parent)) {
        Widgets()[&owner_] = widget_;
        widget_->show();
    }
    ~WidgetPeer() override {
        Widgets().erase(&owner_);
        delete widget_.data();
    }
    void SetBounds(const TRect& r) override {
        widget_->setGeometry(r.Left, r.Top, r.Width, r.Height);
    }
    void SetVisible(bool v) override { widget_->setVisible(v); }
    W* widget() const { return widget_.data(); }

private:
    const TComponent& owner_;
    QPointer<W> widget_;
};

template <class Base, class W>
class FocusPeer : public WidgetPeer<Base, W> {
public:
    using WidgetPeer<Base, W>::WidgetPeer;
    void SetFocus() override { this->widget()->setFocus(Qt::OtherFocusReason); }
    bool Focused() const override { return this->widget()->hasFocus(); }
};

class QtLabelPeer : public WidgetPeer<peer::LabelPeer, QLabel> {
public:
    QtLabelPeer(TLabel& owner, QWidget* parent) : WidgetPeer(owner, parent) {
        widget()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    void SetCaption(const std::string& caption) override {
        caption_ = caption;
        Render();
    }
    void SetAlignment(TAlignment a) override {
        const Qt::Alignment h = a == taCenter         ? Qt::AlignHCenter
                                : a == taRightJustify ? Qt::AlignRight
                                                      : Qt::AlignLeft;
        widget()->setAlignment(h | Qt::AlignTop);
    }
    void SetColor(TColor colour, bool own) override {
        widget()->setAutoFillBackground(own);
        if (own) {
            QPalette p = widget()->palette();
            p.setColor(QPalette::Window, ToQColor(colour, p));
            widget()->setPalette(p);
        }
    }
    void SetFocusControl(peer::WinControlPeer* target) override;
    peer::TSize TextExtent(const std::string& caption) const override {
        const QSize s = QFontMetrics(widget()->font()).size(Qt::TextShowMnemonic, Shown(caption));
        return {s.width(), s.height()};
    }

private:
    void Render() {
        // Qt shows the accelerator only for a label with a buddy; without one
        // the mark is dropped so that it is not shown as a literal "&".
        if (widget()->buddy() != nullptr)
            widget()->setText(Shown(caption_));
        else
            widget()->setText(WithoutMnemonic(caption_));
    }
    std::string caption_;
};

class QtButtonPeer : public FocusPeer<peer::ButtonPeer, QPushButton> {
public:
    QtButtonPeer(TButton& owner, QWidget* parent) : FocusPeer(owner, parent) {
        QObject::connect(widget(), &QPushButton::clicked,
                         [&owner] { peer::Events::Clicked(owner); });
    }
    void SetCaption(const std::string& caption) override { widget()->setText(Shown(caption)); }
};

class QtComboPeer : public FocusPeer<peer::ListPeer, QComboBox> {
public:
    QtComboPeer(TComboBox& owner, QWidget* parent) : FocusPeer(owner, parent) {
        QObject::connect(widget(), &QComboBox::currentIndexChanged, [this, &owner](int index) {
            if (!fromCode_ && index >= 0) peer::Events::Selected(owner, index);
        });
    }
    void Add(const std::string& item) override {
        Guard g(fromCode_);
        widget()->addItem(Shown(item));
        widget()->setItemData(widget()->count() - 1, QSize(0, itemHeight_), Qt::SizeHintRole);
        // Qt selects the first item added to an empty list; the form library
        // starts without a selection.
        if (widget()->count() == 1) widget()->setCurrentIndex(-1);
    }
    void Clear() override {
        Guard g(fromCode_);
        widget()->clear();
    }
    void SetItemIndex(int index) override {
        Guard g(fromCode_);
        widget()->setCurrentIndex(index);
    }
    void SetItemHeight(int height) override {
        itemHeight_ = height;
        for (int i = 0; i < widget()->count(); ++i)
            widget()->setItemData(i, QSize(0, height), Qt::SizeHintRole);
    }
    void SetEditable(bool editable) override {
        Guard g(fromCode_);
        widget()->setEditable(editable);
    }

private:
    bool fromCode_ = false;
    int itemHeight_ = 13;
};

// Notes that a mouse press begins, before the view acts on it.
class PressWatch : public QObject {
public:
    explicit PressWatch(bool& flag) : flag_(flag) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            flag_ = false;
        return false;
    }

private:
    bool& flag_;
};

// Qt makes the first item current when the list gets the focus; that is
// not the user's choice, and the form library's list selects nothing then.
class ListWidget : public QListWidget {
public:
    using QListWidget::QListWidget;
    bool* quiet = nullptr;

protected:
    void focusInEvent(QFocusEvent* e) override {
        Guard g(*quiet);
        QListWidget::focusInEvent(e);
    }
};

class QtListPeer : public FocusPeer<peer::ListPeer, ListWidget> {
public:
    QtListPeer(TListBox& owner, QWidget* parent) : FocusPeer(owner, parent), watch_(moved_) {
        widget()->quiet = &fromCode_;
        widget()->setSelectionMode(QAbstractItemView::SingleSelection);
        widget()->setUniformItemSizes(true);
        widget()->viewport()->installEventFilter(&watch_);
        // A press that moves the selection reports it as the move; a press on
        // the item already selected reports it through `pressed`, since the
        // user chose that item again. Keys report their moves.
        QObject::connect(widget(), &QListWidget::currentRowChanged, [this, &owner](int row) {
            if (fromCode_ || row < 0) return;
            moved_ = true;
            peer::Events::Selected(owner, row);
        });
        QObject::connect(widget(), &QListWidget::pressed, [this, &owner](const QModelIndex& index) {
            if (!moved_ && index.isValid()) peer::Events::Selected(owner, index.row());
        });
    }
    void Add(const std::string& item) override {
        Guard g(fromCode_);
        auto* it = new QListWidgetItem(Shown(item));
        it->setSizeHint(QSize(0, itemHeight_));
        widget()->addItem(it);
    }
    void Clear() override {
        Guard g(fromCode_);
        widget()->clear();
    }
    void SetItemIndex(int index) override {
        Guard g(fromCode_);
        widget()->setCurrentRow(index);
        if (index < 0) widget()->clearSelection();
    }
    void SetItemHeight(int height) override {
        itemHeight_ = height;
        for (int i = 0; i < widget()->count(); ++i)
            widget()->item(i)->setSizeHint(QSize(0, height));
    }
    void SetEditable(bool) override {}

private:
    bool fromCode_ = false;
    bool moved_ = false;
    PressWatch watch_;
    int itemHeight_ = 13;
};

// Every focusable peer is one of these; the label needs the widget behind it.
QWidget* FocusWidget(peer::WinControlPeer* p) {
    if (auto* b = dynamic_cast<QtButtonPeer*>(p)) return b->widget();
    if (auto* c = dynamic_cast<QtComboPeer*>(p)) return c->widget();
    if (auto* l = dynamic_cast<QtListPeer*>(p)) return l->widget();
    return nullptr;
}

void QtLabelPeer::SetFocusControl(peer::WinControlPeer* target) {
    widget()->setBuddy(target != nullptr ? FocusWidget(target) : nullptr);
    Render();
}

// --- forms ---

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm& owner) : owner_(owner) {}

protected:
    bool event(QEvent* e) override {
        if (e->type() == MessageEvent::Type()) {
            peer::Events::Message(owner_, static_cast<MessageEvent*>(e)->message);
            return true;
        }
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (peer::Events::CloseRequested(owner_))
            e->accept();
        else
            e->ignore();
    }

private:
    TForm& owner_;
};

// The frame of a classic Windows window at 96 pixels per inch: the designed
// outer size less these is the client area that the controls were placed in.
constexpr int kFrameWidth = 4;
constexpr int kCaptionHeight = 19;

class QtFormPeer : public peer::FormPeer {
public:
    explicit QtFormPeer(TForm& owner) : owner_(owner), widget_(new FormWidget(owner)) {
        Widgets()[&owner_] = widget_;
        widget_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    ~QtFormPeer() override {
        // No post may reach the window from here on.
        if (handle_ != nullptr) Registry().Remove(handle_);
        Widgets().erase(&owner_);
        delete widget_;
    }
    std::unique_ptr<peer::LabelPeer> CreateLabel(TLabel& o) override {
        return std::make_unique<QtLabelPeer>(o, widget_);
    }
    std::unique_ptr<peer::ButtonPeer> CreateButton(TButton& o) override {
        return std::make_unique<QtButtonPeer>(o, widget_);
    }
    std::unique_ptr<peer::ListPeer> CreateComboBox(TComboBox& o) override {
        return std::make_unique<QtComboPeer>(o, widget_);
    }
    std::unique_ptr<peer::ListPeer> CreateListBox(TListBox& o) override {
        return std::make_unique<QtListPeer>(o, widget_);
    }
    void SetCaption(const std::string& caption) override {
        widget_->setWindowTitle(Shown(caption));
    }
    void SetBounds(const TRect& outer) override {
        outer_ = outer;
        widget_->resize(std::max(1, outer.Width - 2 * kFrameWidth),
                        std::max(1, outer.Height - 2 * kFrameWidth - kCaptionHeight));
        widget_->move(outer.Left, outer.Top);
    }
    peer::TSize ClientSize() const override { return {widget_->width(), widget_->height()}; }
    void SetColor(TColor colour) override {
        QPalette p = widget_->palette();
        p.setColor(QPalette::Window, ToQColor(colour, p));
        widget_->setPalette(p);
        widget_->setAutoFillBackground(true);
    }
    void SetFont(const TFont& font) override {
        widget_->setFont(ToQFont(font));
        QPalette p = widget_->palette();
        p.setColor(QPalette::WindowText, ToQColor(font.Color, p));
        widget_->setPalette(p);
    }
    std::string FontFamilyInUse() const override {
        return QFontInfo(widget_->font()).family().toStdString();
    }
    void SetTabOrder(const std::vector<peer::WinControlPeer*>& order) override {
        QWidget* prev = nullptr;
        for (peer::WinControlPeer* p : order) {
            QWidget* w = FocusWidget(p);
            if (w == nullptr) continue;
            w->setFocusPolicy(Qt::StrongFocus);
            if (prev != nullptr) QWidget::setTabOrder(prev, w);
            prev = w;
        }
    }
    HWND CreateHandle() override {
        if (handle_ == nullptr) handle_ = Registry().Add(widget_);
        return handle_;
    }
    void Show(bool centre) override {
        if (centre) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                widget_->move(area.x() + (area.width() - outer_.Width) / 2,
                              area.y() + (area.height() - outer_.Height) / 2);
            }
        }
        widget_->show();
        widget_->activateWindow();
    }
    void Hide() override { widget_->hide(); }

private:
    TForm& owner_;
    FormWidget* widget_;
    TRect outer_;
    HWND handle_ = nullptr;
};

// --- application ---

class QtAppPeer : public peer::AppPeer {
public:
    QtAppPeer(int& argc, char** argv) {
        if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc, argv);
        // Closing the main form ends the loop, as the form library decides;
        // Qt's own rule would end it with a hidden main form still alive.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    std::unique_ptr<peer::FormPeer> CreateForm(TForm& owner) override {
        return std::make_unique<QtFormPeer>(owner);
    }
    void Run() override { QApplication::exec(); }
    void Quit() override { QCoreApplication::quit(); }
    void ProcessMessages() override {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    void Later(std::function<void()> work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                  Qt::QueuedConnection);
    }

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace

QWidget* WidgetOf(const TComponent& component) {
    const auto it = Widgets().find(&component);
    return it == Widgets().end() ? nullptr : it->second;
}

void RefuseNextPosts(int count) { Registry().Refuse(count); }

}  // namespace yav::forms::qt

namespace yav::forms::peer {
std::unique_ptr<AppPeer> CreateApplicationPeer(int& argc, char** argv) {
    return std::make_unique<qt::QtAppPeer>(argc, argv);
}
}  // namespace yav::forms::peer

extern "C" BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) return FALSE;
    return yav::forms::qt::Registry().Post(hWnd,
                                           new yav::forms::qt::MessageEvent(Msg, wParam, lParam))
               ? TRUE
               : FALSE;
}

extern "C" BOOL WINAPI IsWindow(HWND hWnd) {
    return hWnd != nullptr && yav::forms::qt::Registry().IsLive(hWnd) ? TRUE : FALSE;
}
