// SPDX-License-Identifier: MIT
// The form library's windows on Win32: the form is a top-level window and
// every control a real child window of the system's classes ("STATIC",
// "BUTTON", "COMBOBOX", "LISTBOX"). PostMessageA is user32's own, so a post
// from the timer's thread lands in the form's window procedure.
#include "yav/platform.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yav/forms.h"
#include "yav/forms_peer.h"

namespace yav::forms::win32 {
namespace {

// Shows each form as a top-level window and each control as a child window, and turns their
// notifications into calls of peer::Events. The application peer registers the window classes
// first, then pumps messages through Dispatch, which tries label accelerators, Alt+F4 and the
// dialog manager before ordinary dispatch. Notifications from controls reach the form's Handle,
// which finds the control's peer through a pointer kept in the window's user data and calls its
// Command. Child peers enter themselves in the form peer's lists and leave them in their
// destructors, so they must be destroyed before the form peer.
constexpr const char* kFormClass = "YAVForm";
constexpr const char* kWorkClass = "YAVWork";
// Runs the work queued by AppPeer::Later.
constexpr UINT kRunLater = WM_APP + 1;
// Child ids start above the dialog manager's IDOK and IDCANCEL, which it
// sends for Enter and Escape.
constexpr int kFirstControlId = 100;
// Rows of a drop-down list when it is open.
constexpr int kDroppedRows = 8;

// For a system colour the low byte is the GetSysColor index, so 15 asks for COLOR_BTNFACE. The
// value is read at the time of the call; a brush made from it keeps that value.
COLORREF ToColorRef(TColor c) {
    if (IsSystemColor(c)) return GetSysColor(c & 0xFF);
    return RGB(RedOf(c), GreenOf(c), BlueOf(c));
}

// The caller owns the returned font and must delete it. A face name longer than LF_FACESIZE - 1
// (31) characters is cut off by lstrcpynA, which still ends it with a null.
HFONT MakeFont(const TFont& f) {
    LOGFONTA lf{};
    lf.lfHeight = f.Height;
    lf.lfWeight = (f.Style & fsBold) != 0 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (f.Style & fsItalic) != 0;
    lf.lfUnderline = (f.Style & fsUnderline) != 0;
    lf.lfStrikeOut = (f.Style & fsStrikeOut) != 0;
    lf.lfCharSet = f.Charset;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    lstrcpynA(lf.lfFaceName, f.Name.c_str(), LF_FACESIZE);
    return CreateFontIndirectA(&lf);
}

// The letter after a single "&" ("&&" stands for "&"), lower case; 0 if none.
char AcceleratorOf(const std::string& caption) {
    // The bound keeps caption[i + 1] valid and ignores a "&" at the very end. In "Save && &Close"
    // the pair at 5 and 6 is skipped, the "&" at 8 is single, and the result is 'c'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        // tolower is undefined for negative values, which a plain char above 127 can have; hence
        // the cast to unsigned char.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
    }
    return 0;
}

// What every child window's peer shares: the window, and a way back from a
// notification to the peer.
class ChildWindow {
public:
    virtual ~ChildWindow() = default;
    HWND hwnd() const { return hwnd_; }
    // A WM_COMMAND notification from this control.
    virtual void Command(WORD /*code*/) {}

protected:
    // Set by ChildPeer once its window exists, and changed when Recreate replaces the window, so
    // others should ask hwnd() each time rather than keep the handle.
    HWND hwnd_ = nullptr;
};

// The user data holds exactly a ChildWindow*, as Adopt stored it. The peers have two base classes,
// so casting the same bits to another peer type would give a wrong address. Null for a window that
// no peer has adopted yet.
ChildWindow* ChildOf(HWND hwnd) {
    return reinterpret_cast<ChildWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

class Win32FormPeer;

// Ties the life of one child window to its peer. The window is destroyed here, after the derived
// destructor has already taken the peer out of the form's lists.
template <class Base>
class ChildPeer : public Base, public ChildWindow {
public:
    ~ChildPeer() override {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    // The bounds are remembered as well as applied, because Recreate and a change of the drop-down
    // list's item height must place the window again later.
    void SetBounds(const TRect& r) override {
        bounds_ = r;
        Place();
    }
    // SW_SHOWNA shows the control without activating it, so making it visible does not move the
    // focus.
    void SetVisible(bool v) override { ShowWindow(hwnd_, v ? SW_SHOWNA : SW_HIDE); }

protected:
    ChildPeer(Win32FormPeer& form, const char* cls, DWORD style, DWORD exStyle);
    // Creates the window anew with another style, at the same place in the
    // tab and z order; for the styles that cannot change later.
    void Recreate(const char* cls, DWORD style, DWORD exStyle);
    // Virtual because a drop-down list needs a window taller than its bounds.
    virtual void Place() {
        MoveWindow(hwnd_, bounds_.Left, bounds_.Top, bounds_.Width, bounds_.Height, TRUE);
    }

    Win32FormPeer& form_;
    TRect bounds_;

private:
    HWND Create(const char* cls, DWORD style, DWORD exStyle);
};

template <class Base>
class FocusChild : public ChildPeer<Base> {
public:
    void SetFocus() override { ::SetFocus(this->hwnd_); }
    // In an editable drop-down list the focus sits in the edit window inside it, so a child of
    // this window counts as well.
    bool Focused() const override {
        const HWND f = GetFocus();
        return f != nullptr && (f == this->hwnd_ || IsChild(this->hwnd_, f));
    }

protected:
    using ChildPeer<Base>::ChildPeer;
};

// --- the form ---

class Win32LabelPeer;

class Win32FormPeer : public peer::FormPeer {
public:
    explicit Win32FormPeer(TForm& owner);
    ~Win32FormPeer() override;

    std::unique_ptr<peer::LabelPeer> CreateLabel(TLabel& o) override;
    std::unique_ptr<peer::ButtonPeer> CreateButton(TButton& o) override;
    std::unique_ptr<peer::ListPeer> CreateComboBox(TComboBox& o) override;
    std::unique_ptr<peer::ListPeer> CreateListBox(TListBox& o) override;

    void SetCaption(const std::string& caption) override { SetWindowTextA(hwnd_, caption.c_str()); }
    void SetBounds(const TRect& outer) override {
        SetWindowPos(hwnd_, nullptr, outer.Left, outer.Top, outer.Width, outer.Height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    peer::TSize ClientSize() const override {
        RECT r{};
        GetClientRect(hwnd_, &r);
        return {r.right - r.left, r.bottom - r.top};
    }
    // The form paints its own background with this brush in WM_ERASEBKGND, so a new colour shows
    // only after the window is invalidated with erasing.
    void SetColor(TColor colour) override {
        colour_ = colour;
        Replace(brush_, CreateSolidBrush(ToColorRef(colour)));
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    // Controls go on using the font handle that WM_SETFONT gave them without owning it. The old
    // font is therefore deleted only after every child has received the new one.
    void SetFont(const TFont& font) override {
        font_ = font;
        HFONT old = hfont_;
        hfont_ = MakeFont(font);
        textColour_ = ToColorRef(font.Color);
        for (ChildWindow* c : children_) ApplyFont(c->hwnd());
        if (old != nullptr) DeleteObject(old);
    }
    // GetTextFaceA names the face that the system really chose for the font, which can differ from
    // the one asked for. The old font goes back into the device context before that is released.
    std::string FontFamilyInUse() const override {
        char face[LF_FACESIZE] = {};
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, hfont_);
        GetTextFaceA(dc, LF_FACESIZE, face);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        return face;
    }
    // The cast goes sideways from one base class of the peer to the other, and entries that are no
    // ChildWindow are left out. Controls missing from the list lose their tab stop in Arrange.
    void SetTabOrder(const std::vector<peer::WinControlPeer*>& order) override {
        tabOrder_.clear();
        for (peer::WinControlPeer* p : order)
            if (auto* c = dynamic_cast<ChildWindow*>(p)) tabOrder_.push_back(c);
        Arrange();
    }
    HWND CreateHandle() override { return hwnd_; }
    void Show(bool centre) override {
        if (centre) {
            // On the primary screen as a whole, taskbar included, as the
            // form designer's screen centre means.
            RECT win{};
            GetWindowRect(hwnd_, &win);
            const int w = win.right - win.left, h = win.bottom - win.top;
            // Half of the space left over goes on each side: a window 400 wide on a screen 1920
            // wide starts at (1920 - 400) / 2 = 760.
            SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ShowWindow(hwnd_, SW_SHOW);
        // Accelerator letters stay underlined, as the form was designed.
        SendMessageA(hwnd_, WM_CHANGEUISTATE,
                     MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
        SetForegroundWindow(hwnd_);
        // The first control in tab order gets the focus only if no control of this form has it
        // already, so a focus set earlier is kept.
        if (!tabOrder_.empty() && (GetFocus() == nullptr || !IsChild(hwnd_, GetFocus())))
            ::SetFocus(tabOrder_.front()->hwnd());
    }
    void Hide() override { ShowWindow(hwnd_, SW_HIDE); }

    // For the child peers.
    HWND hwnd() const { return hwnd_; }
    // Ids only count up, and a recreated window gets a new one. That does no harm, since
    // WM_COMMAND is matched to its peer by window handle and not by id.
    int NextId() { return nextId_++; }
    // Called again for the same peer when its window is recreated. The new handle then gets the
    // pointer and the font, but the peer must not enter children_ twice.
    void Adopt(ChildWindow* c, HWND hwnd) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
        ApplyFont(hwnd);
        if (std::find(children_.begin(), children_.end(), c) == children_.end())
            children_.push_back(c);
    }
    // Child peers call this from their own destructors, while their window still exists. It only
    // drops the pointers from the three lists; destroying the window is left to ~ChildPeer.
    void Disown(ChildWindow* c) {
        children_.erase(std::remove(children_.begin(), children_.end(), c), children_.end());
        tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), c), tabOrder_.end());
        labels_.erase(std::remove_if(labels_.begin(), labels_.end(),
                                     [c](Win32LabelPeer* l) { return Same(l, c); }),
                      labels_.end());
    }
    void AddLabel(Win32LabelPeer* l) { labels_.push_back(l); }
    // Puts the windows in tab order, each label just before the control it
    // names: the dialog manager moves through the windows in this order.
    void Arrange();
    HFONT Font() const { return hfont_; }
    HBRUSH Brush() const { return brush_; }
    COLORREF Colour() const { return ToColorRef(colour_); }
    COLORREF TextColour() const { return textColour_; }
    // A label's accelerator: focuses its control (or nothing without one).
    bool LabelAccelerator(char letter);

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    // Win32LabelPeer is still incomplete at this point, so its pointer cannot be converted to
    // ChildWindow* here. The comparison is defined after that class.
    static bool Same(Win32LabelPeer* l, ChildWindow* c);
    // Takes ownership of the new brush and deletes the one it replaces.
    static void Replace(HBRUSH& slot, HBRUSH b) {
        if (slot != nullptr) DeleteObject(slot);
        slot = b;
    }
    // Before the first SetFont there is no font to send; children made until then receive it when
    // SetFont goes through children_.
    void ApplyFont(HWND child) const {
        if (hfont_ != nullptr)
            SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(hfont_), TRUE);
    }
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

    TForm& owner_;
    HWND hwnd_ = nullptr;
    TColor colour_ = clBtnFace;
    HBRUSH brush_ = nullptr;
    TFont font_;
    HFONT hfont_ = nullptr;
    COLORREF textColour_ = 0;
    int nextId_ = kFirstControlId;
    // None of these three lists owns its peers; the caller of the Create functions does. This one
    // is in order of creation and decides which windows Arrange gives or denies a tab stop.
    std::vector<ChildWindow*> children_;
    std::vector<ChildWindow*> tabOrder_;
    // Searched for accelerators and for painting. When two visible labels share a letter, the one
    // created first gets it.
    std::vector<Win32LabelPeer*> labels_;
};

template <class Base>
ChildPeer<Base>::ChildPeer(Win32FormPeer& form, const char* cls, DWORD style, DWORD exStyle)
    : form_(form) {
    // Done in the body because Create reads form_ and bounds_, which must be initialised by then.
    hwnd_ = Create(cls, style, exStyle);
}

template <class Base>
HWND ChildPeer<Base>::Create(const char* cls, DWORD style, DWORD exStyle) {
    // For a child window the menu argument carries the control id. The font and the user data come
    // only afterwards from Adopt, so a notification sent during creation finds no peer and is
    // dropped.
    HWND h = CreateWindowExA(exStyle, cls, "", WS_CHILD | WS_VISIBLE | style, bounds_.Left,
                             bounds_.Top, bounds_.Width, bounds_.Height, form_.hwnd(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(form_.NextId())),
                             GetModuleHandleA(nullptr), nullptr);
    form_.Adopt(this, h);
    return h;
}

// Only the window itself is replaced: text, items and selection are lost, and the caller has to
// fill them in again.
template <class Base>
void ChildPeer<Base>::Recreate(const char* cls, DWORD style, DWORD exStyle) {
    const HWND old = hwnd_;
    // Must be asked before the old window goes, because destroying it takes the focus away.
    const bool hadFocus = GetFocus() == old || IsChild(old, GetFocus());
    // Arrange sets the tab stop directly on the window, so the style passed in does not contain it
    // and it has to be carried over.
    const DWORD tabStop = static_cast<DWORD>(GetWindowLongPtrA(old, GWL_STYLE)) & WS_TABSTOP;
    hwnd_ = Create(cls, style | tabStop, exStyle);
    Place();
    // The new window goes directly behind the old one, and so takes over its place in the order
    // once that is destroyed. This needs the old window to exist still.
    SetWindowPos(hwnd_, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyWindow(old);
    if (hadFocus) ::SetFocus(hwnd_);
}

// --- labels ---

class Win32LabelPeer : public ChildPeer<peer::LabelPeer> {
public:
    // A label reports nothing to the form library, so it needs no reference to its TLabel.
    // AddLabel makes it known to the form for accelerators and colours.
    explicit Win32LabelPeer(Win32FormPeer& form) : ChildPeer(form, "STATIC", SS_LEFT, 0) {
        form.AddLabel(this);
    }
    ~Win32LabelPeer() override {
        // Leaving the form's list first means that the window, which lives until the base
        // destructor runs, can no longer be painted with the brush deleted next.
        form_.Disown(this);
        if (brush_ != nullptr) DeleteObject(brush_);
    }
    void SetCaption(const std::string& caption) override {
        // Kept with its "&" marks, since Accelerator reads the letter from it.
        caption_ = caption;
        SetWindowTextA(hwnd_, caption.c_str());
    }
    void SetAlignment(TAlignment a) override {
        // The alignment is a number in the low bits, not a set of flags, so the old one is cleared
        // first. Adding SS_CENTER (1) to SS_RIGHT (2) would give 3, which is SS_ICON.
        LONG_PTR style = GetWindowLongPtrA(hwnd_, GWL_STYLE) & ~static_cast<LONG_PTR>(SS_TYPEMASK);
        style |= a == taCenter ? SS_CENTER : a == taRightJustify ? SS_RIGHT : SS_LEFT;
        SetWindowLongPtrA(hwnd_, GWL_STYLE, style);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    void SetColor(TColor colour, bool own) override {
        own_ = own;
        if (own) {
            // The brush is replaced only for a colour of its own. When the label returns to the
            // form's colour the old brush stays, unused by Paint, until the next change or the
            // destructor.
            if (brush_ != nullptr) DeleteObject(brush_);
            colour_ = ToColorRef(colour);
            brush_ = CreateSolidBrush(colour_);
        }
        InvalidateRect(hwnd_, nullptr, TRUE);
        // Painted now, not when the queue is next empty: the indicator blinks
        // even while messages keep coming.
        UpdateWindow(hwnd_);
    }
    // A null target leaves the label without a control. Arrange then moves the label in front of
    // its new control, provided that control is in the tab order.
    void SetFocusControl(peer::WinControlPeer* target) override {
        target_ = dynamic_cast<ChildWindow*>(target);
        form_.Arrange();
    }
    peer::TSize TextExtent(const std::string& caption) const override {
        HDC dc = GetDC(hwnd_);
        // A fresh device context has the system's default font, so the form's font is selected
        // before measuring. DT_CALCRECT draws nothing and only widens the rectangle; "&Save"
        // measures as wide as "Save".
        HGDIOBJ old = SelectObject(dc, form_.Font());
        RECT r{0, 0, 0, 0};
        DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_CALCRECT | DT_LEFT);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        return {r.right - r.left, r.bottom - r.top};
    }

    // WM_CTLCOLORSTATIC: the label's own colour, or the form's.
    HBRUSH Paint(HDC dc) const {
        SetTextColor(dc, form_.TextColour());
        // The background colour fills the area behind the letters and the brush the rest of the
        // label, so both must come from the same source. The returned brush still belongs to the
        // label or the form.
        SetBkColor(dc, own_ ? colour_ : form_.Colour());
        return own_ ? brush_ : form_.Brush();
    }
    char Accelerator() const { return AcceleratorOf(caption_); }
    ChildWindow* Target() const { return target_; }

private:
    std::string caption_;
    bool own_ = false;
    COLORREF colour_ = 0;
    HBRUSH brush_ = nullptr;
    ChildWindow* target_ = nullptr;
};

bool Win32FormPeer::Same(Win32LabelPeer* l, ChildWindow* c) {
    return static_cast<ChildWindow*>(l) == c;
}

// The letter must be lower case, as AcceleratorOf returns it. True means that the key is used up,
// even when the label has no control or its control is disabled; false lets the dialog manager try
// its buttons.
bool Win32FormPeer::LabelAccelerator(char letter) {
    for (Win32LabelPeer* l : labels_) {
        if (l->Accelerator() != letter || !IsWindowVisible(l->hwnd())) continue;
        if (ChildWindow* t = l->Target(); t != nullptr && IsWindowEnabled(t->hwnd()))
            ::SetFocus(t->hwnd());
        return true;
    }
    return false;
}

// First sets or clears the tab stop of every child, then stacks the windows from the top. With tab
// order list, button and a label naming the button, the result is list, label, button; windows
// outside the tab order stay behind these.
void Win32FormPeer::Arrange() {
    HWND after = HWND_TOP;
    auto put = [&after](HWND h) {
        SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = h;
    };
    for (ChildWindow* c : children_) {
        const bool stop = std::find(tabOrder_.begin(), tabOrder_.end(), c) != tabOrder_.end();
        LONG_PTR style = GetWindowLongPtrA(c->hwnd(), GWL_STYLE);
        style = stop ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP);
        SetWindowLongPtrA(c->hwnd(), GWL_STYLE, style);
    }
    for (ChildWindow* c : tabOrder_) {
        for (Win32LabelPeer* l : labels_)
            if (l->Target() == c) put(l->hwnd());
        put(c->hwnd());
    }
}

// --- buttons ---

class Win32ButtonPeer : public FocusChild<peer::ButtonPeer> {
public:
    Win32ButtonPeer(Win32FormPeer& form, TButton& owner)
        : FocusChild(form, "BUTTON", BS_PUSHBUTTON, 0), owner_(owner) {}
    ~Win32ButtonPeer() override { form_.Disown(this); }
    void SetCaption(const std::string& caption) override { SetWindowTextA(hwnd_, caption.c_str()); }
    // The other notifications of a button are ignored. BN_CLICKED comes for the mouse and for the
    // keyboard alike.
    void Command(WORD code) override {
        if (code == BN_CLICKED) peer::Events::Clicked(owner_);
    }

private:
    TButton& owner_;
};

// --- drop-down lists ---

class Win32ComboPeer : public FocusChild<peer::ListPeer> {
public:
    // The base class creates the window before editable_ is initialised, so the style is given as
    // a literal true. It must agree with the initial value of editable_.
    Win32ComboPeer(Win32FormPeer& form, TComboBox& owner)
        : FocusChild(form, "COMBOBOX", Style(true), 0), owner_(owner) {}
    ~Win32ComboPeer() override { form_.Disown(this); }
    void Add(const std::string& item) override {
        // A copy of the items is kept so that SetEditable can refill the new window. The style has
        // no sorting, so positions here and in the window agree.
        items_.push_back(item);
        SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    void Clear() override {
        items_.clear();
        index_ = -1;
        SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
    }
    // CB_SETCURSEL sends no notification, so code never looks like the user.
    void SetItemIndex(int index) override {
        index_ = index;
        SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    // The height of the whole window depends on the item height, so it is placed again.
    void SetItemHeight(int height) override {
        height_ = height;
        ApplyHeights();
        Place();
    }
    // The drop-down styles are fixed when the window is made.
    void SetEditable(bool editable) override {
        if (editable == editable_) return;
        editable_ = editable;
        // The new window starts empty. Heights and items are restored first, and the selection
        // last, because it can only be set on an item that exists.
        Recreate("COMBOBOX", Style(editable), 0);
        ApplyHeights();
        for (const std::string& s : items_)
            SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index_), 0);
    }
    void Command(WORD code) override {
        if (code != CBN_SELCHANGE) return;
        // The list already holds the new selection when this notification arrives. CB_ERR, which
        // is -1, means no selection and is not reported.
        const auto i = static_cast<int>(SendMessageA(hwnd_, CB_GETCURSEL, 0, 0));
        if (i >= 0) peer::Events::Selected(owner_, i);
    }

private:
    static DWORD Style(bool editable) {
        return WS_VSCROLL | (editable ? CBS_DROPDOWN | CBS_AUTOHSCROLL : CBS_DROPDOWNLIST);
    }
    void ApplyHeights() {
        // Index -1 sets the height of the closed box, and index 0 that of all rows in the open
        // list.
        SendMessageA(hwnd_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height_);
        SendMessageA(hwnd_, CB_SETITEMHEIGHT, 0, height_);
    }
    // The window's height includes the open list; the closed box keeps the
    // height that the item height gives it.
    void Place() override {
        // With bounds 21 high and items of 13, the window gets 21 + 8 * 13 + 2 = 127.
        MoveWindow(hwnd_, bounds_.Left, bounds_.Top, bounds_.Width,
                   bounds_.Height + kDroppedRows * height_ + 2, TRUE);
    }

    TComboBox& owner_;
    std::vector<std::string> items_;
    int index_ = -1;
    int height_ = 13;
    bool editable_ = true;
};

// --- list boxes ---

class Win32ListPeer : public FocusChild<peer::ListPeer> {
public:
    // LBS_NOTIFY is what makes the list box send LBN_SELCHANGE. LBS_NOINTEGRALHEIGHT keeps the
    // height exactly as given, where the list box would otherwise shrink to whole rows.
    Win32ListPeer(Win32FormPeer& form, TListBox& owner)
        : FocusChild(form, "LISTBOX", WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                     WS_EX_CLIENTEDGE),
          owner_(owner) {}
    ~Win32ListPeer() override { form_.Disown(this); }
    void Add(const std::string& item) override {
        SendMessageA(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    void Clear() override { SendMessageA(hwnd_, LB_RESETCONTENT, 0, 0); }
    void SetItemIndex(int index) override {
        // An index of -1 removes the selection. The message sends no LBN_SELCHANGE, so a change
        // from code is not reported as the user's.
        SendMessageA(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    void SetItemHeight(int height) override {
        // All rows of this kind of list box share one height, so index 0 stands for the whole
        // list. The message does not redraw by itself.
        SendMessageA(hwnd_, LB_SETITEMHEIGHT, 0, height);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    void SetEditable(bool) override {}
    // The list box notifies at the end of every click on an item, also on
    // the item already selected, which is what the form library reports.
    void Command(WORD code) override {
        if (code != LBN_SELCHANGE) return;
        const auto i = static_cast<int>(SendMessageA(hwnd_, LB_GETCURSEL, 0, 0));
        if (i >= 0) peer::Events::Selected(owner_, i);
    }

private:
    TListBox& owner_;
};

// --- the form's window ---

Win32FormPeer::Win32FormPeer(TForm& owner) : owner_(owner) {
    // The last argument hands this object to Proc, which stores it during WM_NCCREATE. The window
    // stays hidden until Show, and WS_CLIPCHILDREN keeps the form's background from being painted
    // over its controls.
    hwnd_ = CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, "",
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            320, 240, nullptr, nullptr, GetModuleHandleA(nullptr), this);
}

Win32FormPeer::~Win32FormPeer() {
    // The window goes with its messages: nothing posted later reaches the form.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    // DestroyWindow sends further messages to Proc. With the user data cleared they get default
    // handling instead of reaching an object that is being destroyed.
    DestroyWindow(hwnd_);
    if (brush_ != nullptr) DeleteObject(brush_);
    if (hfont_ != nullptr) DeleteObject(hfont_);
}

std::unique_ptr<peer::LabelPeer> Win32FormPeer::CreateLabel(TLabel&) {
    return std::make_unique<Win32LabelPeer>(*this);
}
std::unique_ptr<peer::ButtonPeer> Win32FormPeer::CreateButton(TButton& o) {
    return std::make_unique<Win32ButtonPeer>(*this, o);
}
std::unique_ptr<peer::ListPeer> Win32FormPeer::CreateComboBox(TComboBox& o) {
    return std::make_unique<Win32ComboPeer>(*this, o);
}
std::unique_ptr<peer::ListPeer> Win32FormPeer::CreateListBox(TListBox& o) {
    return std::make_unique<Win32ListPeer>(*this, o);
}

LRESULT CALLBACK Win32FormPeer::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE arrives before CreateWindowExA returns, so hwnd_ is set here for the messages
    // that follow during creation. WM_GETMINMAXINFO can come even earlier; it finds no object and
    // gets default handling.
    if (msg == WM_NCCREATE) {
        auto* self =
            static_cast<Win32FormPeer*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcA(hwnd, msg, wp, lp);
    return self->Handle(msg, wp, lp);
}

LRESULT Win32FormPeer::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    // The program's own messages, WM_TIMERTICK among them, go to the form.
    if (msg >= WM_USER && msg < 0xC000) {
        // The form may fill in Result, which becomes the answer for a caller that used
        // SendMessage. Messages from 0xC000 upwards are registered system-wide and are not passed
        // on.
        TMessage m{msg, wp, lp, 0};
        peer::Events::Message(owner_, m);
        return m.Result;
    }
    switch (msg) {
        case WM_COMMAND:
            // Only notifications from a control carry its window here. Escape sends IDCANCEL,
            // which no child has as its id, so lp is 0 and nothing happens.
            if (lp != 0) {
                if (ChildWindow* c = ChildOf(reinterpret_cast<HWND>(lp))) c->Command(HIWORD(wp));
            }
            return 0;
        case WM_CTLCOLORSTATIC: {
            // Other controls can send this message too, so the pointer is looked up among the
            // labels before it is used as one; anything else keeps the system's colours.
            ChildWindow* c = ChildOf(reinterpret_cast<HWND>(lp));
            for (Win32LabelPeer* l : labels_)
                if (static_cast<ChildWindow*>(l) == c)
                    return reinterpret_cast<LRESULT>(l->Paint(reinterpret_cast<HDC>(wp)));
            break;
        }
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(hwnd_, &r);
            // The window can be erased before SetColor has made a brush, and then the system's
            // button face colour is used.
            FillRect(reinterpret_cast<HDC>(wp), &r,
                     brush_ != nullptr ? brush_ : GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        // The dialog manager asks for Tab and Shift+Tab with this; only
        // dialog boxes answer it by themselves.
        case WM_NEXTDLGCTL: {
            // With a nonzero low word in lp, wp is the window to focus. Otherwise wp gives the
            // direction, and nonzero means the previous tab stop.
            HWND next = LOWORD(lp) != 0 ? reinterpret_cast<HWND>(wp)
                                        : GetNextDlgTabItem(hwnd_, GetFocus(), wp != 0);
            if (next != nullptr) ::SetFocus(next);
            return 0;
        }
        case WM_CLOSE:
            // The form library decides; it hides the form and ends the loop
            // for the main form. The window lives until the form is freed.
            if (peer::Events::CloseRequested(owner_)) ShowWindow(hwnd_, SW_HIDE);
            // Returning here keeps DefWindowProcA from destroying the window, which is its answer
            // to WM_CLOSE.
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

// --- the application ---

class Win32AppPeer : public peer::AppPeer {
public:
    Win32AppPeer() {
        WNDCLASSA form{};
        form.lpfnWndProc = &Win32FormPeer::Proc;
        form.hInstance = GetModuleHandleA(nullptr);
        form.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        form.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));
        // Without a class brush the system erases nothing, which leaves the background to
        // WM_ERASEBKGND in Handle.
        form.hbrBackground = nullptr;
        form.lpszClassName = kFormClass;
        RegisterClassA(&form);

        WNDCLASSA work{};
        work.lpfnWndProc = &WorkProc;
        work.hInstance = form.hInstance;
        work.lpszClassName = kWorkClass;
        RegisterClassA(&work);
        // A message-only window is never shown. Because the work messages are addressed to a
        // window, they are also delivered by message loops other than Run, such as that of a
        // message box.
        work_ = CreateWindowExA(0, kWorkClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                form.hInstance, nullptr);
        SetWindowLongPtrA(work_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Win32AppPeer() override {
        // Messages sent while the window is destroyed then find no object. Work still waiting in
        // later_ is dropped without being run.
        SetWindowLongPtrA(work_, GWLP_USERDATA, 0);
        DestroyWindow(work_);
    }
    std::unique_ptr<peer::FormPeer> CreateForm(TForm& owner) override {
        return std::make_unique<Win32FormPeer>(owner);
    }
    void Run() override {
        // Quit may have been called before the loop starts, and ProcessMessages may have taken its
        // WM_QUIT out of the queue already. GetMessageA would then wait for a message that no
        // longer comes.
        if (quit_) return;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            Dispatch(msg);
            if (quit_) break;
        }
    }
    void Quit() override {
        // The flag stops Run after the current message; WM_QUIT also ends a nested loop that knows
        // nothing of the flag. It goes to the calling thread's queue, so this belongs on the main
        // thread.
        quit_ = true;
        PostQuitMessage(0);
    }
    void ProcessMessages() override {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT has been removed from the queue here, so the flag has to tell Run about
                // it.
                quit_ = true;
                break;
            }
            Dispatch(msg);
        }
    }
    void Later(std::function<void()> work) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Queued before the message is posted, so the handler finds it. The mutex lets other
            // threads call this as well.
            later_.push_back(std::move(work));
        }
        PostMessageA(work_, kRunLater, 0, 0);
    }

private:
    static Win32FormPeer* FormOf(HWND hwnd) {
        if (hwnd == nullptr) return nullptr;
        HWND root = GetAncestor(hwnd, GA_ROOT);
        char cls[16] = {};
        // Only windows of the form's class hold a Win32FormPeer in their user data, so the class
        // is checked before the cast. A longer class name is cut to 15 characters and still does
        // not match.
        if (root == nullptr || GetClassNameA(root, cls, sizeof cls) == 0 ||
            lstrcmpA(cls, kFormClass) != 0)
            return nullptr;
        return reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrA(root, GWLP_USERDATA));
    }
    static void Dispatch(MSG& msg) {
        if (Win32FormPeer* form = FormOf(msg.hwnd)) {
            // Label accelerators go to the label's own control, which need not
            // be the next window after it, as the dialog manager would assume.
            if (msg.message == WM_SYSCHAR && form->LabelAccelerator(static_cast<char>(std::tolower(
                                                 static_cast<int>(msg.wParam & 0xFF)))))
                return;
            // Alt+F4 closes the form whichever control has the focus; a
            // drop-down list would otherwise take F4 as its own key.
            if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4) {
                // Goes the same way as the close command of the system menu: DefWindowProcA turns
                // it into WM_CLOSE, and Handle asks the form.
                SendMessageA(form->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
                return;
            }
            // Tab order, Alt+letter for buttons, arrow keys.
            if (IsDialogMessageA(form->hwnd(), &msg)) return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    static LRESULT CALLBACK WorkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Win32AppPeer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (msg != kRunLater || self == nullptr) return DefWindowProcA(hwnd, msg, wp, lp);
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // The whole queue is taken at once and run after the lock is released, so work may
            // call Later itself without a deadlock. One message can run several pieces of work;
            // the messages left over then find the queue empty.
            now.swap(self->later_);
        }
        for (auto& w : now) w();
        return 0;
    }

    HWND work_ = nullptr;
    // Set by Quit or by a WM_QUIT seen in ProcessMessages, and never reset, so Run cannot be
    // started again afterwards.
    bool quit_ = false;
    std::mutex mutex_;
    std::deque<std::function<void()>> later_;
};

}  // namespace
}  // namespace yav::forms::win32

namespace yav::forms::peer {
// The arguments are not needed on this platform. Creating the peer registers the window classes,
// so it must exist before the first form's window is made.
std::unique_ptr<AppPeer> CreateApplicationPeer(int& /*argc*/, char** /*argv*/) {
    return std::make_unique<win32::Win32AppPeer>();
}
}  // namespace yav::forms::peer
