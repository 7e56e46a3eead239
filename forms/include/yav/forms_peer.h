// SPDX-License-Identifier: MIT
// What a backend of the form library provides: one peer per control that
// shows the control's state in a real window, and the application's event
// loop. The form library keeps the state and calls the peers; peers report
// the user's actions back through Events. No windowing types appear here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yav/forms.h"

namespace yav::forms::peer {

struct TSize {
    int Width = 0, Height = 0;
};

class ControlPeer {
public:
    virtual ~ControlPeer() = default;
    // Position and size within the form's client area.
    virtual void SetBounds(const TRect& r) = 0;
    virtual void SetVisible(bool v) = 0;
};

class LabelPeer : public ControlPeer {
public:
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetAlignment(TAlignment a) = 0;
    // own: paint the label's background with colour; otherwise the form's.
    virtual void SetColor(TColor colour, bool own) = 0;
    virtual void SetFocusControl(WinControlPeer* target) = 0;
    // Room that the caption needs in the form's font, accelerator marks removed.
    virtual TSize TextExtent(const std::string& caption) const = 0;
};

class WinControlPeer : public ControlPeer {
public:
    virtual void SetFocus() = 0;
    virtual bool Focused() const = 0;
};

class ButtonPeer : public WinControlPeer {
public:
    virtual void SetCaption(const std::string& caption) = 0;
};

class ListPeer : public WinControlPeer {
public:
    virtual void Add(const std::string& item) = 0;
    virtual void Clear() = 0;
    // Shows the selection; reports nothing back.
    virtual void SetItemIndex(int index) = 0;
    virtual void SetItemHeight(int height) = 0;
    // Drop-down lists only: whether the user may type text of his own.
    virtual void SetEditable(bool editable) = 0;
};

class FormPeer {
public:
    virtual ~FormPeer() = default;
    virtual std::unique_ptr<LabelPeer> CreateLabel(TLabel& owner) = 0;
    virtual std::unique_ptr<ButtonPeer> CreateButton(TButton& owner) = 0;
    virtual std::unique_ptr<ListPeer> CreateComboBox(TComboBox& owner) = 0;
    virtual std::unique_ptr<ListPeer> CreateListBox(TListBox& owner) = 0;

    virtual void SetCaption(const std::string& caption) = 0;
    // Outer size and place of the window.
    virtual void SetBounds(const TRect& outer) = 0;
    virtual TSize ClientSize() const = 0;
    virtual void SetColor(TColor colour) = 0;
    virtual void SetFont(const TFont& font) = 0;
    virtual std::string FontFamilyInUse() const = 0;
    // The focus moves through these in this order.
    virtual void SetTabOrder(const std::vector<WinControlPeer*>& order) = 0;
    // A handle that PostMessageA accepts until the peer is destroyed.
    virtual HWND CreateHandle() = 0;
    virtual void Show(bool centre) = 0;
    virtual void Hide() = 0;
};

class AppPeer {
public:
    virtual ~AppPeer() = default;
    virtual std::unique_ptr<FormPeer> CreateForm(TForm& owner) = 0;
    virtual void Run() = 0;
    virtual void Quit() = 0;
    virtual void ProcessMessages() = 0;
    // Runs work on the main thread once the current event is done.
    virtual void Later(std::function<void()> work) = 0;
};

// Implemented by the backend linked into the program.
std::unique_ptr<AppPeer> CreateApplicationPeer(int& argc, char** argv);

// What peers report, on the main thread.
struct Events {
    static void Clicked(TButton& button) { button.Click(); }
    static void Selected(TCustomList& list, int index) { list.UserSelect(index); }
    // The user asks to close the window; false keeps it open.
    static bool CloseRequested(TForm& form) { return form.CloseQuery(); }
    static void Message(TForm& form, TMessage& message) { form.WndProc(message); }
};

}  // namespace yav::forms::peer
