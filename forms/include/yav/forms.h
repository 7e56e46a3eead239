// SPDX-License-Identifier: MIT
// A small form library in the manner of VCL: an application object, forms,
// labels, drop-down lists, buttons and list boxes, with their settings and
// events as callbacks. The interface names no windowing system; a backend
// (Qt Widgets, Win32) supplies the windows behind it at link time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yav/platform.h"

namespace yav::forms {

namespace peer {
class ControlPeer;
class LabelPeer;
class WinControlPeer;
class ButtonPeer;
class ListPeer;
class FormPeer;
class AppPeer;
struct Events;
}  // namespace peer

// Colours as Windows keeps them: 0x00BBGGRR, or a system colour when the high
// byte is 0xFF (its low byte names the system colour).
using TColor = int32_t;
inline constexpr TColor clSystemColor = static_cast<int32_t>(0xFF000000u);
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnText = clSystemColor | 18;

constexpr bool IsSystemColor(TColor c) { return (c & clSystemColor) == clSystemColor; }
constexpr uint8_t RedOf(TColor c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GreenOf(TColor c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t BlueOf(TColor c) { return static_cast<uint8_t>(c >> 16); }

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };
enum TPosition { poDesigned, poScreenCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// On Windows, wingdi.h defines both, with these values.
#ifndef DEFAULT_CHARSET
inline constexpr uint8_t ANSI_CHARSET = 0;
inline constexpr uint8_t DEFAULT_CHARSET = 1;
#endif

// Font styles, as bits.
inline constexpr uint8_t fsBold = 1;
inline constexpr uint8_t fsItalic = 2;
inline constexpr uint8_t fsUnderline = 4;
inline constexpr uint8_t fsStrikeOut = 8;

struct TFont {
    std::string Name = "MS Sans Serif";
    // Negative: the character height in pixels at PixelsPerInch, as Windows
    // stores it; positive: the cell height.
    int Height = -11;
    TColor Color = clWindowText;
    uint8_t Charset = DEFAULT_CHARSET;
    uint8_t Style = 0;
    int PixelsPerInch = 96;
    // Size in points, rounded as the designer rounds it (-11 at 96 ppi is 8).
    int Size() const;
};

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    intptr_t Result = 0;
};

class TComponent;
class TForm;
using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TCloseEvent = std::function<void(TComponent* Sender, TCloseAction& Action)>;

// Owns the components created with it as owner and frees them with itself.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent();

    std::string Name;
    TComponent* Owner() const { return owner_; }
    TComponent* Components(int i) const { return components_.at(static_cast<size_t>(i)); }
    TComponent* FindComponent(const std::string& AName) const;

protected:
    // Frees the owned components, the last created first.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// A control on a form; the form is its owner and its parent.
class TControl : public TComponent {
public:
    ~TControl() override;

    TForm& Parent() const { return parent_; }
    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width; }
    int Height() const { return bounds_.Height; }
    TRect BoundsRect() const { return bounds_; }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);

protected:
    TControl(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer);
    peer::ControlPeer& ControlPeer() const { return *peer_; }
    static peer::FormPeer& FormPeerOf(TForm& form);

private:
    TForm& parent_;
    std::unique_ptr<peer::ControlPeer> peer_;
    TRect bounds_;
    bool visible_ = true;
};

// A control that can take the keyboard focus.
class TWinControl : public TControl {
public:
    ~TWinControl() override;
    // -1: not a tab stop.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int v);
    bool Focused() const;
    void SetFocus();

protected:
    TWinControl(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer);
    peer::WinControlPeer& WinPeer() const;

private:
    friend class TForm;
    friend class TLabel;
    int tabOrder_ = -1;
};

class TLabel : public TControl {
public:
    explicit TLabel(TForm* AOwner);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& v);
    // On: the label widens and heightens to fit its caption (never below the
    // size it was given).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v);
    // The label's own colour, used when ParentColor is off.
    TColor Color() const { return color_; }
    void SetColor(TColor v);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool v);
    // The control that the caption's accelerator focuses; none: the
    // accelerator is shown and does nothing.
    TWinControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TWinControl* v);
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

private:
    peer::LabelPeer& Peer() const;
    void AdjustSize();
    void PushColor();

    std::string caption_;
    bool autoSize_ = true;
    TAlignment alignment_ = taLeftJustify;
    TColor color_ = clBtnFace;
    bool parentColor_ = true;
    TWinControl* focusControl_ = nullptr;
};

class TButton : public TWinControl {
public:
    explicit TButton(TForm* AOwner);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& v);
    TNotifyEvent OnClick;
    // Runs OnClick, as a press by the user does.
    void Click();

private:
    peer::ButtonPeer& Peer() const;
    std::string caption_;
};

class TCustomList;

// The items of a list control.
class TStrings {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
    int Add(const std::string& S);
    void Clear();
    // -1 when no item is S.
    int IndexOf(const std::string& S) const;

private:
    friend class TCustomList;
    explicit TStrings(TCustomList& owner) : owner_(owner) {}
    TCustomList& owner_;
    std::vector<std::string> items_;
};

// What drop-down lists and list boxes share: items, one selected item and an
// item height. Selecting from code never runs the control's events.
class TCustomList : public TWinControl {
public:
    TStrings& Items() { return items_; }
    const TStrings& Items() const { return items_; }
    // -1: nothing selected.
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int v);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int v);

protected:
    TCustomList(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer);
    peer::ListPeer& ListPeer() const;
    // The user chose an item.
    virtual void UserSelected(bool changed) = 0;

private:
    friend class TStrings;
    friend struct peer::Events;
    void UserSelect(int index);

    TStrings items_{*this};
    int itemIndex_ = -1;
    int itemHeight_ = 13;
};

class TComboBox : public TCustomList {
public:
    explicit TComboBox(TForm* AOwner);

    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle v);
    // The selected item's text; empty without a selection.
    std::string Text() const;
    // Runs when the user changes the selection.
    TNotifyEvent OnChange;
    // Chooses an item as the user does: selects it and runs OnChange when the
    // selection changed.
    void Choose(int index);

private:
    void UserSelected(bool changed) override;
    TComboBoxStyle style_ = csDropDown;
};

class TListBox : public TCustomList {
public:
    explicit TListBox(TForm* AOwner);

    // Runs when the user selects an item, also the one already selected.
    TNotifyEvent OnClick;
    // Clicks an item as the user does: selects it and runs OnClick.
    void ClickItem(int index);

private:
    void UserSelected(bool changed) override;
};

class TApplication;

class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& v);
    // Outer size and place of the window.
    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width; }
    int Height() const { return bounds_.Height; }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    // Size of the area inside the frame, where the controls are placed.
    int ClientWidth() const;
    int ClientHeight() const;
    TPosition Position() const { return position_; }
    void SetPosition(TPosition v) { position_ = v; }
    TColor Color() const { return color_; }
    void SetColor(TColor v);
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& v);
    // The font face that the backend found for Font's name.
    std::string FontFamilyInUse() const;

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // The window's handle, creating the window when it has none yet. Valid for
    // PostMessageA until the form is freed.
    HWND Handle();
    bool HandleAllocated() const { return handle_ != nullptr; }

    void Show();
    void Hide();
    bool Visible() const { return visible_; }
    // Asks OnClose, then hides the form as it answers; closing the main form
    // ends the application's message loop.
    void Close();
    // Handles a message at once, on the calling thread.
    intptr_t Perform(UINT Msg, WPARAM WParam, LPARAM LParam);
    TWinControl* ActiveControl() const;

protected:
    // Every message that reaches the window; derived forms handle theirs and
    // hand the rest on.
    virtual void WndProc(TMessage& Message);
    // OnCreate; run by the application once the derived form is complete.
    virtual void DoCreate();

private:
    friend class TApplication;
    friend class TControl;
    friend class TWinControl;
    friend struct peer::Events;

    peer::FormPeer& Peer() const { return *peer_; }
    void UpdateTabOrder();
    // false when OnClose held the close back.
    bool CloseQuery();

    std::unique_ptr<peer::FormPeer> peer_;
    std::string caption_;
    TRect bounds_;
    TPosition position_ = poDesigned;
    TColor color_ = clBtnFace;
    TFont font_;
    HWND handle_ = nullptr;
    bool visible_ = false;
    bool shownOnce_ = false;
    std::vector<TWinControl*> winControls_;
};

// The process's application object: owns the forms created through it and
// runs the message loop. One exists at a time.
class TApplication : public TComponent {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize() {}
    // Creates a form owned by the application and runs its OnCreate. The
    // first form created while there is no main form becomes the main form.
    template <class T>
    T* CreateForm() {
        auto* form = new T(this);
        AddForm(form);
        return form;
    }
    template <class T>
    void CreateForm(T*& Reference) {
        Reference = new T(this);
        AddForm(Reference);
    }
    // Frees a form at once; its window handle dies with it.
    void FreeForm(TForm* form);
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and handles messages until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Handles the messages waiting now, then returns.
    void ProcessMessages();

    peer::AppPeer& Peer() const { return *peer_; }

private:
    friend class TForm;
    void AddForm(TForm* form);
    std::unique_ptr<peer::AppPeer> peer_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

// The application object of the process, while one exists.
extern TApplication* Application;

}  // namespace yav::forms

#ifndef _WIN32
// user32's answer to whether a handle names a live window; the backend
// provides it with PostMessageA.
extern "C" BOOL WINAPI IsWindow(HWND hWnd);
#endif
