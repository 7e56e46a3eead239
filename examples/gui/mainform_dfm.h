// The form description of TForm1: the form's settings and its controls in the
// order of creation, with positions in pixels within the client area.
#pragma once

#include "mainform.h"
#include "yav/forms_design.h"

// Describes one form as plain data: its settings, its event handlers and its controls. The
// handlers and control fields are given as pointers to members of TForm1, so the table needs no
// form object and one copy can serve any number of forms. Labels name their focus control by
// string, because the combo boxes come later in the list and have no object yet. The three combo
// boxes share ComboBox1Change, so that handler has to look at its sender or reread all three. Tab
// order is set apart from list order: ComboBox3 has stop 4, after both buttons.
inline const yav::forms::design::Form<TForm1>& Form1Design() {
    namespace d = yav::forms::design;
    using namespace yav::forms;
    // Built on the first call and kept from then on; the language makes this initialization happen
    // once even when threads race to it. Designated initializers must follow the order in which
    // the fields are declared, so a new setting goes in its declared place, not simply at the end.
    static const d::Form<TForm1> form{
        .Name = "Form1",
        .Caption = "Form1",
        .Place = {257, 175, 347, 204},
        .Position = poScreenCenter,
        .Color = clBtnFace,
        .Font = {.Name = "MS Sans Serif", .Height = -11, .Color = clWindowText,
                 .Charset = DEFAULT_CHARSET, .Style = 0, .PixelsPerInch = 96},
        .OnCreate = &TForm1::FormCreate,
        .OnClose = &TForm1::FormClose,
        .Controls = {
            d::Label<TForm1>{.Field = &TForm1::Label1, .Name = "Label1", .Place = {315, 12, 17, 7},
                             .AutoSize = false, .Alignment = taCenter, .Color = clGreen},
            d::Label<TForm1>{.Field = &TForm1::Label2, .Name = "Label2", .Place = {9, 8, 50, 13},
                             .Caption = "MIDI &Input", .FocusControl = "ComboBox1"},
            d::Label<TForm1>{.Field = &TForm1::Label3, .Name = "Label3", .Place = {9, 51, 58, 13},
                             .Caption = "MIDI &Output", .FocusControl = "ComboBox2"},
            d::Label<TForm1>{.Field = &TForm1::Label4, .Name = "Label4", .Place = {9, 95, 89, 13},
                             .Caption = "Sound&Font Device", .FocusControl = "ComboBox3"},
            d::Label<TForm1>{.Field = &TForm1::Label5, .Name = "Label5", .Place = {178, 8, 35, 13},
                             .Caption = "&Presets"},
            d::ComboBox<TForm1>{.Field = &TForm1::ComboBox1, .Name = "ComboBox1",
                                .Place = {9, 23, 160, 21}, .Style = csDropDownList,
                                .ItemHeight = 13, .TabOrder = 0,
                                .OnChange = &TForm1::ComboBox1Change},
            d::ComboBox<TForm1>{.Field = &TForm1::ComboBox2, .Name = "ComboBox2",
                                .Place = {9, 67, 160, 21}, .Style = csDropDownList,
                                .ItemHeight = 13, .TabOrder = 1,
                                .OnChange = &TForm1::ComboBox1Change},
            d::Button<TForm1>{.Field = &TForm1::Button1, .Name = "Button1",
                              .Place = {9, 143, 75, 25}, .Caption = "St&art", .TabOrder = 2,
                              .OnClick = &TForm1::Button1Click},
            d::Button<TForm1>{.Field = &TForm1::Button2, .Name = "Button2",
                              .Place = {93, 143, 75, 25}, .Caption = "&Stop", .TabOrder = 3,
                              .OnClick = &TForm1::Button2Click},
            d::ComboBox<TForm1>{.Field = &TForm1::ComboBox3, .Name = "ComboBox3",
                                .Place = {9, 111, 160, 21}, .Style = csDropDownList,
                                .ItemHeight = 13, .TabOrder = 4,
                                .OnChange = &TForm1::ComboBox1Change},
            d::ListBox<TForm1>{.Field = &TForm1::ListBox1, .Name = "ListBox1",
                               .Place = {178, 23, 155, 145}, .ItemHeight = 13, .TabOrder = 5,
                               .OnClick = &TForm1::ListBox1Change},
        },
    };
    // The reference stays valid until static objects are destroyed at exit, so callers may hold it
    // without copying.
    return form;
}
