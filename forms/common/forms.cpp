// SPDX-License-Identifier: MIT
// The backend-independent half of the form library: state, ownership and
// the rules of events. Peers only show what is decided here.
#include <algorithm>
#include <cstdlib>

#include "yav/forms.h"
#include "yav/forms_peer.h"

namespace yav::forms {

// Keeps the state of the application, forms and controls in these objects and pushes each change
// to a peer that shows it. Setters store the value first and then tell the peer; user actions come
// the other way, updating the state before the event callback runs. The application object must
// exist before a form, and a form before its controls, since each peer is made by the one above
// it. Owners delete what they own, so teardown runs in the opposite direction. This pointer is the
// shared link: the application's constructor sets it and its destructor clears it last.
TApplication* Application = nullptr;

int TFont::Size() const {
    if (PixelsPerInch <= 0) return 8;
    // Rounded to the nearest point, as the designer shows it.
    const int h = Height < 0 ? -Height : Height;
    return (h * 72 + PixelsPerInch / 2) / PixelsPerInch;
}

// --- TComponent ---

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_ != nullptr) owner_->components_.push_back(this);
}

// Owned components go first, while this object is still in its owner's list; then it takes itself
// out, so deleting a component directly leaves no stale pointer for the owner to delete again.
TComponent::~TComponent() {
    DestroyComponents();
    if (owner_ != nullptr) {
        auto& list = owner_->components_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

// Rereads the back of the list on each turn instead of iterating, so a destructor that frees or
// removes siblings cannot invalidate the loop.
void TComponent::DestroyComponents() {
    // Each one takes itself out of the list as it goes.
    while (!components_.empty()) delete components_.back();
}

// Looks at directly owned components only, in creation order, with an exact, case-sensitive match;
// the first of several equal names wins.
TComponent* TComponent::FindComponent(const std::string& AName) const {
    for (TComponent* c : components_)
        if (c->Name == AName) return c;
    return nullptr;
}

// --- TControl ---

TControl::TControl(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer)
    : TComponent(&AParent), parent_(AParent), peer_(std::move(APeer)) {}

// Defined here because destroying the unique_ptr needs the complete peer type, which the header
// only forward-declares.
TControl::~TControl() = default;

// TForm::Peer is private and friendship is not inherited, so the constructors of derived controls
// reach the form's peer through this function.
peer::FormPeer& TControl::FormPeerOf(TForm& form) { return form.Peer(); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    bounds_ = TRect{ALeft, ATop, std::max(0, AWidth), std::max(0, AHeight)};
    peer_->SetBounds(bounds_);
}

void TControl::SetVisible(bool v) {
    visible_ = v;
    peer_->SetVisible(v);
}

// --- TWinControl ---

TWinControl::TWinControl(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer)
    : TControl(AParent, std::move(APeer)) {
    // No tab order update is needed yet: a new control starts at -1 and is not a stop.
    AParent.winControls_.push_back(this);
}

// Runs before the base class destroys the peer, so the form's peer gets an order without this
// control while its window still exists.
TWinControl::~TWinControl() {
    auto& list = Parent().winControls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Parent().UpdateTabOrder();
}

// The cast is unchecked: it relies on each derived constructor passing a peer of the matching
// kind.
peer::WinControlPeer& TWinControl::WinPeer() const {
    return static_cast<peer::WinControlPeer&>(ControlPeer());
}

void TWinControl::SetTabOrder(int v) {
    tabOrder_ = v < 0 ? -1 : v;
    Parent().UpdateTabOrder();
}

bool TWinControl::Focused() const { return WinPeer().Focused(); }
void TWinControl::SetFocus() { WinPeer().SetFocus(); }

// --- TLabel ---

TLabel::TLabel(TForm* AOwner) : TControl(*AOwner, FormPeerOf(*AOwner).CreateLabel(*this)) {
    PushColor();
}

peer::LabelPeer& TLabel::Peer() const { return static_cast<peer::LabelPeer&>(ControlPeer()); }

void TLabel::SetCaption(const std::string& v) {
    caption_ = v;
    Peer().SetCaption(v);
    AdjustSize();
}

void TLabel::SetAutoSize(bool v) {
    autoSize_ = v;
    AdjustSize();
}

void TLabel::SetAlignment(TAlignment v) {
    alignment_ = v;
    Peer().SetAlignment(v);
}

void TLabel::SetColor(TColor v) {
    // A colour of its own means the form's colour no longer applies.
    color_ = v;
    // color_ survives a later SetParentColor(true), so switching that off again brings the label's
    // own colour back.
    parentColor_ = false;
    PushColor();
}

void TLabel::SetParentColor(bool v) {
    parentColor_ = v;
    PushColor();
}

void TLabel::PushColor() {
    Peer().SetColor(parentColor_ ? Parent().Color() : color_, !parentColor_);
}

void TLabel::SetFocusControl(TWinControl* v) {
    focusControl_ = v;
    Peer().SetFocusControl(v != nullptr ? &v->WinPeer() : nullptr);
}

void TLabel::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!autoSize_ || caption_.empty()) return;
    // Grow only: the designed size stays where the caption fits, so a form
    // looks as designed wherever the designer's font is installed.
    const peer::TSize need = Peer().TextExtent(caption_);
    const TRect r = BoundsRect();
    // The qualified call skips the label's own override, which would call back into this function.
    // A 50x13 label whose text needs 62x13 becomes 62x13, and a shorter caption afterwards does
    // not shrink it.
    if (need.Width > r.Width || need.Height > r.Height)
        TControl::SetBounds(r.Left, r.Top, std::max(r.Width, need.Width),
                            std::max(r.Height, need.Height));
}

// --- TButton ---

TButton::TButton(TForm* AOwner) : TWinControl(*AOwner, FormPeerOf(*AOwner).CreateButton(*this)) {}

peer::ButtonPeer& TButton::Peer() const { return static_cast<peer::ButtonPeer&>(ControlPeer()); }

void TButton::SetCaption(const std::string& v) {
    caption_ = v;
    Peer().SetCaption(v);
}

void TButton::Click() {
    if (OnClick) OnClick(this);
}

// --- TStrings and lists ---

int TStrings::Add(const std::string& S) {
    items_.push_back(S);
    owner_.ListPeer().Add(S);
    return Count() - 1;
}

void TStrings::Clear() {
    items_.clear();
    // The selection is dropped along with the items, without an event, so ItemIndex never points
    // into the emptied list.
    owner_.itemIndex_ = -1;
    owner_.ListPeer().Clear();
}

int TStrings::IndexOf(const std::string& S) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<size_t>(i)] == S) return i;
    return -1;
}

TCustomList::TCustomList(TForm& AParent, std::unique_ptr<peer::ControlPeer> APeer)
    : TWinControl(AParent, std::move(APeer)) {}

peer::ListPeer& TCustomList::ListPeer() const {
    return static_cast<peer::ListPeer&>(ControlPeer());
}

void TCustomList::SetItemIndex(int v) {
    // An index out of range clears the selection: with three items, 2 is kept and 3 becomes -1.
    itemIndex_ = v >= 0 && v < items_.Count() ? v : -1;
    ListPeer().SetItemIndex(itemIndex_);
}

void TCustomList::SetItemHeight(int v) {
    itemHeight_ = std::max(1, v);
    ListPeer().SetItemHeight(itemHeight_);
}

// Unlike SetItemIndex, this does not write the selection back to the peer. The index is stored
// before the event, so a handler reads the new one.
void TCustomList::UserSelect(int index) {
    if (index < 0 || index >= items_.Count()) return;
    const bool changed = index != itemIndex_;
    itemIndex_ = index;
    UserSelected(changed);
}

TComboBox::TComboBox(TForm* AOwner)
    : TCustomList(*AOwner, FormPeerOf(*AOwner).CreateComboBox(*this)) {
    // Matches the initial style csDropDown; only csDropDownList turns editing off.
    ListPeer().SetEditable(true);
}

void TComboBox::SetStyle(TComboBoxStyle v) {
    style_ = v;
    ListPeer().SetEditable(v != csDropDownList);
}

std::string TComboBox::Text() const {
    return ItemIndex() >= 0 ? Items()[ItemIndex()] : std::string();
}

void TComboBox::Choose(int index) {
    if (index < 0 || index >= Items().Count()) return;
    // Compared before SetItemIndex overwrites the old index; afterwards the two would always be
    // equal and OnChange would never run.
    const bool changed = index != ItemIndex();
    SetItemIndex(index);
    UserSelected(changed);
}

void TComboBox::UserSelected(bool changed) {
    if (changed && OnChange) OnChange(this);
}

TListBox::TListBox(TForm* AOwner)
    : TCustomList(*AOwner, FormPeerOf(*AOwner).CreateListBox(*this)) {}

void TListBox::ClickItem(int index) {
    if (index < 0 || index >= Items().Count()) return;
    SetItemIndex(index);
    UserSelected(true);
}

void TListBox::UserSelected(bool /*changed*/) {
    if (OnClick) OnClick(this);
}

// --- TForm ---

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {
    // Forms exist only inside an application; without one there is no window
    // system to show them.
    if (Application == nullptr) std::abort();
    // The peer comes first, because the setters below push the defaults into it.
    peer_ = Application->Peer().CreateForm(*this);
    SetBounds(0, 0, 320, 240);
    peer_->SetColor(color_);
    peer_->SetFont(font_);
}

// Left to the base destructor, the controls would be freed after winControls_ and peer_ were gone,
// and ~TWinControl uses both.
TForm::~TForm() {
    if (Application != nullptr && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    // The controls' windows live inside the form's: they go first.
    DestroyComponents();
}

void TForm::SetCaption(const std::string& v) {
    caption_ = v;
    peer_->SetCaption(v);
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    bounds_ = TRect{ALeft, ATop, std::max(0, AWidth), std::max(0, AHeight)};
    peer_->SetBounds(bounds_);
}

int TForm::ClientWidth() const { return peer_->ClientSize().Width; }
int TForm::ClientHeight() const { return peer_->ClientSize().Height; }

void TForm::SetColor(TColor v) {
    color_ = v;
    peer_->SetColor(v);
}

void TForm::SetFont(const TFont& v) {
    font_ = v;
    peer_->SetFont(v);
}

std::string TForm::FontFamilyInUse() const { return peer_->FontFamilyInUse(); }

HWND TForm::Handle() {
    if (handle_ == nullptr) handle_ = peer_->CreateHandle();
    return handle_;
}

void TForm::Show() {
    // Centring applies to the first showing only; a form hidden and shown again is not centred
    // anew.
    const bool centre = position_ == poScreenCenter && !shownOnce_;
    shownOnce_ = true;
    visible_ = true;
    peer_->Show(centre);
}

void TForm::Hide() {
    visible_ = false;
    peer_->Hide();
}

void TForm::Close() {
    if (CloseQuery()) Hide();
}

bool TForm::CloseQuery() {
    // Without an OnClose handler the form just hides. For the main form any answer but caNone ends
    // the application, and even caFree leaves the form to its owner.
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return false;
    visible_ = false;
    if (Application != nullptr && Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == caFree && Application != nullptr) {
        // Deletion is handed to Later because the form is still in use here: Close calls Hide on
        // it after this function returns.
        TApplication* app = Application;
        app->Peer().Later([app, this] { app->FreeForm(this); });
    }
    return true;
}

// Result starts at 0 and the base WndProc leaves it alone, so an unhandled message answers 0.
intptr_t TForm::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessage m{Msg, WParam, LParam, 0};
    WndProc(m);
    return m.Result;
}

TWinControl* TForm::ActiveControl() const {
    for (TWinControl* c : winControls_)
        if (c->Focused()) return c;
    return nullptr;
}

void TForm::WndProc(TMessage& /*Message*/) {}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::UpdateTabOrder() {
    std::vector<TWinControl*> stops;
    for (TWinControl* c : winControls_)
        if (c->TabOrder() >= 0) stops.push_back(c);
    // The stable sort keeps creation order among equal values: tab orders 4, -1, 0, 4 give the
    // third control, then the first, then the fourth.
    std::stable_sort(stops.begin(), stops.end(), [](const TWinControl* a, const TWinControl* b) {
        return a->TabOrder() < b->TabOrder();
    });
    std::vector<peer::WinControlPeer*> order;
    for (TWinControl* c : stops) order.push_back(&c->WinPeer());
    peer_->SetTabOrder(order);
}

// --- TApplication ---

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
    // One application object at a time, as the window system allows.
    if (Application != nullptr) std::abort();
    Application = this;
    peer_ = peer::CreateApplicationPeer(argc, argv);
}

TApplication::~TApplication() {
    // Forms must go while the peer and Application still exist, since ~TForm reads Application to
    // clear mainForm_.
    DestroyComponents();
    peer_.reset();
    Application = nullptr;
}

void TApplication::AddForm(TForm* form) {
    // Set before DoCreate, so an OnCreate handler already finds its form as MainForm. DoCreate is
    // virtual and is called here, after construction, so a derived override runs.
    if (mainForm_ == nullptr) mainForm_ = form;
    form->DoCreate();
}

void TApplication::FreeForm(TForm* form) {
    if (form == mainForm_) mainForm_ = nullptr;
    delete form;
}

void TApplication::Run() {
    if (terminated_) return;
    if (mainForm_ != nullptr && !mainForm_->Visible()) mainForm_->Show();
    // Tested again because code run by Show may have called Terminate. The flag is never reset, so
    // a later Run returns at once.
    if (!terminated_) peer_->Run();
}

void TApplication::Terminate() {
    terminated_ = true;
    peer_->Quit();
}

void TApplication::ProcessMessages() { peer_->ProcessMessages(); }

}  // namespace yav::forms
