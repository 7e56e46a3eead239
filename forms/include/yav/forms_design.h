// SPDX-License-Identifier: MIT
// Form descriptions: a form's settings and its controls, with their settings
// and event handlers, kept as data in one place as a form designer keeps
// them, and loaded into the form when it is constructed.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "yav/forms.h"

namespace yav::forms::design {

struct Bounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

template <class F>
using Handler = void (F::*)(TComponent* Sender);
template <class F>
using CloseHandler = void (F::*)(TComponent* Sender, TCloseAction& Action);

template <class F>
struct Label {
    TLabel* F::*Field = nullptr;
    const char* Name = "";
    Bounds Place;
    const char* Caption = "";
    bool AutoSize = true;
    TAlignment Alignment = taLeftJustify;
    // A colour of its own; none: the form's.
    std::optional<TColor> Color = std::nullopt;
    // Name of the control that the caption's accelerator focuses.
    const char* FocusControl = nullptr;
};

template <class F>
struct ComboBox {
    TComboBox* F::*Field = nullptr;
    const char* Name = "";
    Bounds Place;
    TComboBoxStyle Style = csDropDown;
    int ItemHeight = 13;
    int TabOrder = -1;
    Handler<F> OnChange = nullptr;
};

template <class F>
struct Button {
    TButton* F::*Field = nullptr;
    const char* Name = "";
    Bounds Place;
    const char* Caption = "";
    int TabOrder = -1;
    Handler<F> OnClick = nullptr;
};

template <class F>
struct ListBox {
    TListBox* F::*Field = nullptr;
    const char* Name = "";
    Bounds Place;
    int ItemHeight = 13;
    int TabOrder = -1;
    Handler<F> OnClick = nullptr;
};

template <class F>
using Control = std::variant<Label<F>, ComboBox<F>, Button<F>, ListBox<F>>;

template <class F>
struct Form {
    const char* Name = "";
    const char* Caption = "";
    // Outer size and place of the window.
    Bounds Place;
    TPosition Position = poDesigned;
    TColor Color = clBtnFace;
    TFont Font;
    Handler<F> OnCreate = nullptr;
    CloseHandler<F> OnClose = nullptr;
    // In the order of creation.
    std::vector<Control<F>> Controls;
};

namespace detail {

template <class F>
TNotifyEvent Bind(F& form, Handler<F> h) {
    if (h == nullptr) return {};
    return [&form, h](TComponent* sender) { (form.*h)(sender); };
}

template <class F>
void Create(F& form, const Label<F>& d) {
    auto* c = new TLabel(&form);
    form.*d.Field = c;
    c->Name = d.Name;
    c->SetAutoSize(d.AutoSize);
    c->SetBounds(d.Place.Left, d.Place.Top, d.Place.Width, d.Place.Height);
    c->SetAlignment(d.Alignment);
    if (d.Color) c->SetColor(*d.Color);
    c->SetCaption(d.Caption);
}

template <class F>
void Create(F& form, const ComboBox<F>& d) {
    auto* c = new TComboBox(&form);
    form.*d.Field = c;
    c->Name = d.Name;
    c->SetBounds(d.Place.Left, d.Place.Top, d.Place.Width, d.Place.Height);
    c->SetStyle(d.Style);
    c->SetItemHeight(d.ItemHeight);
    c->SetTabOrder(d.TabOrder);
    c->OnChange = Bind(form, d.OnChange);
}

template <class F>
void Create(F& form, const Button<F>& d) {
    auto* c = new TButton(&form);
    form.*d.Field = c;
    c->Name = d.Name;
    c->SetBounds(d.Place.Left, d.Place.Top, d.Place.Width, d.Place.Height);
    c->SetCaption(d.Caption);
    c->SetTabOrder(d.TabOrder);
    c->OnClick = Bind(form, d.OnClick);
}

template <class F>
void Create(F& form, const ListBox<F>& d) {
    auto* c = new TListBox(&form);
    form.*d.Field = c;
    c->Name = d.Name;
    c->SetBounds(d.Place.Left, d.Place.Top, d.Place.Width, d.Place.Height);
    c->SetItemHeight(d.ItemHeight);
    c->SetTabOrder(d.TabOrder);
    c->OnClick = Bind(form, d.OnClick);
}

}  // namespace detail

// Applies the description to a form under construction. References between
// controls (a label's focus control) are by name and resolved once all exist.
template <class F>
void Load(F& form, const Form<F>& d) {
    form.Name = d.Name;
    form.SetCaption(d.Caption);
    form.SetBounds(d.Place.Left, d.Place.Top, d.Place.Width, d.Place.Height);
    form.SetPosition(d.Position);
    form.SetColor(d.Color);
    form.SetFont(d.Font);
    for (const Control<F>& c : d.Controls)
        std::visit([&form](const auto& desc) { detail::Create(form, desc); }, c);
    for (const Control<F>& c : d.Controls) {
        const auto* label = std::get_if<Label<F>>(&c);
        if (label == nullptr || label->FocusControl == nullptr) continue;
        (form.*label->Field)
            ->SetFocusControl(dynamic_cast<TWinControl*>(form.FindComponent(label->FocusControl)));
    }
    form.OnCreate = detail::Bind(form, d.OnCreate);
    if (d.OnClose != nullptr) {
        const CloseHandler<F> h = d.OnClose;
        form.OnClose = [&form, h](TComponent* sender, TCloseAction& action) {
            (form.*h)(sender, action);
        };
    }
}

}  // namespace yav::forms::design
