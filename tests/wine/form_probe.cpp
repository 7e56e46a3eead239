// SPDX-License-Identifier: MIT
// Drives yav_example.exe from outside, as a user would, under Wine: finds
// its window, checks the window and its controls, clicks and types with
// real input, takes screenshots, and closes the window.
//
//   form_probe.exe OUTDIR
//
// Prints one line per check and exits non-zero when any check failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

// --- screenshots ---

struct Shot {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;  // top row first
    uint32_t At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * Width + x) * 3;
        return Rgb[i] | Rgb[i + 1] << 8 | Rgb[i + 2] << 16;  // 0x00BBGGRR
    }
};

Shot TakeShot() {
    Shot s;
    s.Width = GetSystemMetrics(SM_CXSCREEN);
    s.Height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = s.Width;
    bi.bmiHeader.biHeight = -s.Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, s.Width, s.Height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const uint8_t*>(bits);
    s.Rgb.resize(static_cast<size_t>(s.Width) * s.Height * 3);
    for (size_t i = 0, n = static_cast<size_t>(s.Width) * s.Height; i < n; ++i) {
        s.Rgb[i * 3] = p[i * 4 + 2];
        s.Rgb[i * 3 + 1] = p[i * 4 + 1];
        s.Rgb[i * 3 + 2] = p[i * 4];
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return s;
}

uint32_t Crc(const uint8_t* d, size_t n, uint32_t c = 0xFFFFFFFFu) {
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c;
}

void Be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    Be32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, Crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// An RGB PNG with stored (uncompressed) deflate blocks: no zlib needed.
bool SavePng(const Shot& s, const std::string& path) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < s.Height; ++y) {
        raw.push_back(0);
        const auto* row = &s.Rgb[static_cast<size_t>(y) * s.Width * 3];
        raw.insert(raw.end(), row, row + static_cast<size_t>(s.Width) * 3);
    }
    std::vector<uint8_t> z{0x78, 0x01};
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        const size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + n));
        pos += n;
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Be32(z, b << 16 | a);
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Be32(ihdr, static_cast<uint32_t>(s.Width));
    Be32(ihdr, static_cast<uint32_t>(s.Height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    PngChunk(out, "IHDR", ihdr);
    PngChunk(out, "IDAT", z);
    PngChunk(out, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

Shot Crop(const Shot& s, RECT r) {
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    r.right = r.right > s.Width ? s.Width : r.right;
    r.bottom = r.bottom > s.Height ? s.Height : r.bottom;
    Shot c;
    c.Width = r.right - r.left;
    c.Height = r.bottom - r.top;
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* row = &s.Rgb[(static_cast<size_t>(y) * s.Width + r.left) * 3];
        c.Rgb.insert(c.Rgb.end(), row, row + static_cast<size_t>(c.Width) * 3);
    }
    return c;
}

// --- the window under test ---

std::string Text(HWND h) {
    char buf[256] = {};
    GetWindowTextA(h, buf, sizeof buf);
    return buf;
}

std::string ClassOf(HWND h) {
    char buf[64] = {};
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

struct Child {
    HWND Hwnd;
    std::string Class, Caption;
    RECT Place;  // in the form's client area
};

std::vector<Child> Children(HWND form) {
    std::vector<Child> out;
    for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        out.push_back({c, ClassOf(c), Text(c), r});
    }
    return out;
}

HWND Find(const std::vector<Child>& kids, const std::string& cls, int left, int top) {
    for (const Child& c : kids)
        if (lstrcmpiA(c.Class.c_str(), cls.c_str()) == 0 && c.Place.left == left &&
            c.Place.top == top)
            return c.Hwnd;
    return nullptr;
}

POINT CentreOnScreen(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Settle() { Sleep(150); }

// A click where the last one was waits out the double-click time, so that it
// stays a click of its own.
void ClickAt(POINT p) {
    static POINT last{-1, -1};
    if (p.x == last.x && p.y == last.y) Sleep(GetDoubleClickTime() + 200);
    last = p;
    SetCursorPos(p.x, p.y);
    // Under Xvfb a press sent right after the warp can land where the pointer
    // was: the press carries its own position, after the move has settled.
    const DWORD x = static_cast<DWORD>(MulDiv(p.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1));
    const DWORD y = static_cast<DWORD>(MulDiv(p.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1));
    mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y, 0, 0);
    Sleep(30);
    mouse_event(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y, 0, 0);
    Settle();
}

void Key(WORD vk, bool alt = false, bool shift = false) {
    if (alt) keybd_event(VK_MENU, 0, 0, 0);
    if (shift) keybd_event(VK_SHIFT, 0, 0, 0);
    keybd_event(static_cast<BYTE>(vk), 0, 0, 0);
    keybd_event(static_cast<BYTE>(vk), 0, KEYEVENTF_KEYUP, 0);
    if (shift) keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
    if (alt) keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
    Settle();
}

HWND FocusOf(HWND form) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Waits for the target's thread to be done with what reached it so far.
void Sync(HWND form) {
    DWORD_PTR r = 0;
    SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
}

// Item texts of another process's list. Asked for in UTF-16: Wine hands
// the ANSI form across processes as UTF-16 all the same.
std::vector<std::string> Items(HWND h, UINT count, UINT get) {
    std::vector<std::string> items;
    const auto n = static_cast<int>(SendMessageW(h, count, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t wide[512] = {};
        SendMessageW(h, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide));
        char buf[1024] = {};
        WideCharToMultiByte(CP_ACP, 0, wide, -1, buf, sizeof buf, nullptr, nullptr);
        items.push_back(buf);
    }
    return items;
}
std::vector<std::string> ListItems(HWND list) { return Items(list, LB_GETCOUNT, LB_GETTEXT); }
std::vector<std::string> ComboItems(HWND combo) { return Items(combo, CB_GETCOUNT, CB_GETLBTEXT); }

// Draws a label's caption as a static control draws it, in the given font,
// and tells whether the screen shows exactly that at the label's place.
bool ShowsCaptionIn(const Shot& shot, HWND label, const char* face, int height) {
    RECT r{};
    GetWindowRect(label, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    HFONT font =
        CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    HGDIOBJ oldFont = SelectObject(mem, font);
    RECT box{0, 0, w, h};
    FillRect(mem, &box, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, GetSysColor(COLOR_WINDOWTEXT));
    const std::string caption = Text(label);
    DrawTextA(mem, caption.c_str(), -1, &box, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    GdiFlush();
    const auto* p = static_cast<const uint8_t*>(bits);
    bool same = true;
    for (int y = 0; y < h && same; ++y)
        for (int x = 0; x < w && same; ++x) {
            const uint8_t* px = p + (static_cast<size_t>(y) * w + x) * 4;
            same = shot.At(r.left + x, r.top + y) ==
                   static_cast<uint32_t>(px[2] | px[1] << 8 | px[0] << 16);
        }
    SelectObject(mem, oldFont);
    DeleteObject(font);
    SelectObject(mem, oldBmp);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return same;
}

// Input reaches the program in order but at its own pace: a check waits, up
// to a generous bound, for the state it expects.
template <class Pred>
bool WaitFor(Pred pred, int ms = 10000) {
    for (int waited = 0;; waited += 50) {
        if (pred()) return true;
        if (waited >= ms) return false;
        Sleep(50);
    }
}

uint32_t PixelAt(POINT p) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
}

// Green for a whole second, sampled every quarter: a 500 ms blink would show
// lime in one of the samples.
bool StaysGreen(POINT p) {
    for (int i = 0; i < 5; ++i) {
        if (i > 0) Sleep(250);
        if (PixelAt(p) != 0x008000) return false;
    }
    return true;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(v));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: form_probe OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];

    HWND form = nullptr;
    for (int i = 0; i < 300 && form == nullptr; ++i) {
        form = FindWindowA(nullptr, "Form1");
        if (form == nullptr || !IsWindowVisible(form)) {
            form = nullptr;
            Sleep(100);
        }
    }
    Check(form != nullptr, "a visible window captioned \"Form1\" appears");
    if (form == nullptr) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(form, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    Sync(form);

    // Centred on the screen, at the designed outer size.
    RECT win{};
    GetWindowRect(form, &win);
    const RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    Check(win.right - win.left == 347 && win.bottom - win.top == 204,
          "outer size 347 x 204, got " + std::to_string(win.right - win.left) + " x " +
              std::to_string(win.bottom - win.top));
    const int dx = (win.left + win.right) - (work.left + work.right);
    const int dy = (win.top + win.bottom) - (work.top + work.bottom);
    Check(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1, "centred on the screen (offset " +
                                                          std::to_string(dx / 2) + ", " +
                                                          std::to_string(dy / 2) + ")");

    // The controls, each a real control of the system's classes at its place.
    struct Expected {
        const char* Class;
        const char* Caption;
        int Left, Top, Width, Height;  // Height -1: a drop-down list's, not checked
        DWORD Style, StyleMask;
    };
    const Expected expected[] = {
        {"Static", "", 315, 12, 17, 7, 0, 0},
        {"Static", "MIDI &Input", 9, 8, 50, 13, 0, 0},
        {"Static", "MIDI &Output", 9, 51, 58, 13, 0, 0},
        {"Static", "Sound&Font Device", 9, 95, 89, 13, 0, 0},
        {"Static", "&Presets", 178, 8, 35, 13, 0, 0},
        {"ComboBox", "", 9, 23, 160, -1, CBS_DROPDOWNLIST, 3},
        {"ComboBox", "", 9, 67, 160, -1, CBS_DROPDOWNLIST, 3},
        {"Button", "St&art", 9, 143, 75, 25, BS_PUSHBUTTON, 0xF},
        {"Button", "&Stop", 93, 143, 75, 25, BS_PUSHBUTTON, 0xF},
        {"ComboBox", "", 9, 111, 160, -1, CBS_DROPDOWNLIST, 3},
        {"ListBox", "", 178, 23, 155, 145, LBS_NOTIFY, LBS_NOTIFY},
    };
    const std::vector<Child> kids = Children(form);
    Check(kids.size() == std::size(expected), "11 controls, got " + std::to_string(kids.size()));
    for (const Expected& e : expected) {
        HWND h = Find(kids, e.Class, e.Left, e.Top);
        std::string what = std::string(e.Class) + " \"" + e.Caption + "\" at " +
                           std::to_string(e.Left) + "," + std::to_string(e.Top);
        if (h == nullptr) {
            Check(false, what);
            continue;
        }
        RECT r{};
        GetWindowRect(h, &r);
        const int w = r.right - r.left, ht = r.bottom - r.top;
        const auto style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
        Check(w == e.Width && (e.Height < 0 || ht == e.Height) && Text(h) == e.Caption &&
                  (style & e.StyleMask) == e.Style,
              what + " size " + std::to_string(w) + " x " + std::to_string(ht));
    }
    HWND indicator = Find(kids, "Static", 315, 12);
    HWND combo1 = Find(kids, "ComboBox", 9, 23), combo2 = Find(kids, "ComboBox", 9, 67);
    HWND combo3 = Find(kids, "ComboBox", 9, 111);
    HWND start = Find(kids, "Button", 9, 143), stop = Find(kids, "Button", 93, 143);
    HWND list = Find(kids, "ListBox", 178, 23);
    if (!indicator || !combo1 || !combo2 || !combo3 || !start || !stop || !list) return 1;

    // The font: "MS Sans Serif" of height -11 is installed, and the labels'
    // captions on the screen are exactly that font's rendering (and not that
    // of the face Wine would fall back to).
    {
        HDC dc = GetDC(nullptr);
        HFONT mine = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                 "MS Sans Serif");
        HGDIOBJ old = SelectObject(dc, mine);
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc, LF_FACESIZE, face);
        SelectObject(dc, old);
        DeleteObject(mine);
        ReleaseDC(nullptr, dc);
        Check(lstrcmpA(face, "MS Sans Serif") == 0,
              std::string("\"MS Sans Serif\" is installed, got \"") + face + "\"");
    }

    // SoundFont devices: the manager's last device first, and selected.
    const std::vector<std::string> fonts = ComboItems(combo3);
    Check(fonts == std::vector<std::string>{"Beta Device", "Alpha Device"} &&
              SendMessageA(combo3, CB_GETCURSEL, 0, 0) == 0,
          "SoundFont list is \"Beta Device\", \"Alpha Device\" with the first selected");

    Shot idle = TakeShot();
    SavePng(Crop(idle, win), out + "\\form-idle.png");
    for (HWND label : {Find(kids, "Static", 9, 8), Find(kids, "Static", 9, 95)}) {
        Check(ShowsCaptionIn(idle, label, "MS Sans Serif", -11) &&
                  !ShowsCaptionIn(idle, label, "Tahoma", -11),
              "\"" + Text(label) + "\" is drawn in \"MS Sans Serif\" -11");
    }
    POINT dot = CentreOnScreen(indicator);
    Check(idle.At(dot.x, dot.y) == 0x008000,
          "indicator starts green (008000), got " + Hex(idle.At(dot.x, dot.y)));

    // Tab order and accelerators, typed on the keyboard.
    ClickAt({win.left + 60, win.top + 8});  // the title bar: activates the form
    SetForegroundWindow(form);
    Sync(form);
    {
        struct Step {
            WORD Vk;
            bool Alt, Shift;
            HWND Expect;
            const char* What;
        };
        const Step steps[] = {
            {'F', true, false, combo3, "Alt+F focuses the SoundFont list"},
            {VK_TAB, false, false, list, "Tab goes from it to the preset list"},
            {VK_TAB, false, false, combo1, "Tab wraps to the MIDI input list"},
            {VK_TAB, false, false, combo2, "Tab goes on to the MIDI output list"},
            {VK_TAB, false, false, start, "Tab goes on to Start"},
            {VK_TAB, false, false, stop, "Tab goes on to Stop"},
            {VK_TAB, false, true, start, "Shift+Tab goes back to Start"},
            {'O', true, false, combo2, "Alt+O focuses the MIDI output list"},
            {'P', true, false, combo2, "Alt+P (a label without a control) leaves the focus"},
            {'I', true, false, combo1, "Alt+I focuses the MIDI input list"},
        };
        for (const Step& s : steps) {
            Key(s.Vk, s.Alt, s.Shift);
            Check(WaitFor([&] { return FocusOf(form) == s.Expect; }), s.What);
        }
    }
    Check(StaysGreen(dot), "idle: the indicator stays green");

    // Start: the preset list fills from the selected device and the
    // indicator blinks; screenshots half a second apart differ there.
    ClickAt(CentreOnScreen(start));
    WaitFor([&] { return SendMessageA(list, LB_GETCOUNT, 0, 0) == 2; });
    const std::vector<std::string> items = ListItems(list);
    Check(items == std::vector<std::string>{"0:1   Bright", "2:3   Choir"} &&
              SendMessageA(list, LB_GETCURSEL, 0, 0) == 0,
          "Start fills the preset list of \"Beta Device\", first item selected (" +
              std::to_string(items.size()) + " items)");
    bool blinked = false, onlyOurColours = true;
    Shot a, b;
    for (int attempt = 0; attempt < 10 && !blinked; ++attempt) {
        a = TakeShot();
        Sleep(500);
        b = TakeShot();
        for (uint32_t c : {a.At(dot.x, dot.y), b.At(dot.x, dot.y)})
            onlyOurColours = onlyOurColours && (c == 0x008000 || c == 0x00FF00);
        blinked = a.At(dot.x, dot.y) != b.At(dot.x, dot.y);
    }
    SavePng(Crop(a, win), out + "\\form-running-1.png");
    SavePng(Crop(b, win), out + "\\form-running-2.png");
    Check(blinked, "running: two screenshots 0.5 s apart differ in the indicator (" +
                       Hex(a.At(dot.x, dot.y)) + " then " + Hex(b.At(dot.x, dot.y)) + ")");
    Check(onlyOurColours, "the indicator shows only green 008000 and lime 00FF00");

    // Stop (by its accelerator), then a click on a preset while idle: it
    // must send nothing. The script reads what was sent from the trace of
    // winmm; the clicks that follow while running send their pairs after it.
    Key('S', true);
    Check(WaitFor([&] { return PixelAt(dot) == 0x008000; }) && StaysGreen(dot),
          "Alt+S stops: the indicator turns and stays green");
    RECT item{};
    SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&item), 2);
    const POINT second{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    ClickAt(second);
    Check(WaitFor([&] { return SendMessageA(list, LB_GETCURSEL, 0, 0) == 1; }),
          "idle: the clicked preset is selected");

    // Running again (Alt+A presses Start): a click on the second preset,
    // then on it once more.
    Key('A', true);
    Check(WaitFor([&] { return SendMessageA(list, LB_GETCURSEL, 0, 0) == 0; }),
          "Alt+A starts: the refilled list has its first item selected");
    Check(WaitFor([&] { return PixelAt(dot) == 0x00FF00; }),
          "Alt+A starts: the indicator blinks again");
    ClickAt(second);
    ClickAt(second);

    // Another SoundFont device chosen while running: stopped and started
    // again at once, the preset list now that device's.
    Key('F', true);
    Key(VK_DOWN);
    const std::vector<std::string> alpha{"0:0   Piano", "0:5   Organ", "8:0   Strings"};
    Check(WaitFor([&] {
              return ListItems(list) == alpha && SendMessageA(list, LB_GETCURSEL, 0, 0) == 0;
          }) &&
              SendMessageA(combo3, CB_GETCURSEL, 0, 0) == 1,
          "choosing \"Alpha Device\" while running refills the preset list from it");

    // Alt+F4 closes the form as the title bar's button does.
    Key(VK_F4, true);
    const bool ended = process != nullptr && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    Check(ended, "closing the window ends the program");
    DWORD code = 1;
    if (ended) GetExitCodeProcess(process, &code);
    Check(ended && code == 0, "exit status 0, got " + std::to_string(code));
    return g_failures == 0 ? 0 : 1;
}
