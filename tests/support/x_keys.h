// Types into another process's window on the test display, as a user at the keyboard
// would: the window gets the input focus and each key goes through the X test extension
// (libXtst, loaded at run time; no headers needed). For tests that drive the real program.
#pragma once

#include <cstdio>
#include <string>

#include <dlfcn.h>

namespace cw_test {

class XKeys {
public:
    XKeys() {
        m_x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_xtst)
            return;
        m_open = reinterpret_cast<OpenDisplay>(::dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<CloseDisplay>(::dlsym(m_x11, "XCloseDisplay"));
        m_keycode = reinterpret_cast<KeysymToKeycode>(::dlsym(m_x11, "XKeysymToKeycode"));
        m_focus = reinterpret_cast<SetInputFocus>(::dlsym(m_x11, "XSetInputFocus"));
        m_sync = reinterpret_cast<Sync>(::dlsym(m_x11, "XSync"));
        m_fake = reinterpret_cast<FakeKey>(::dlsym(m_xtst, "XTestFakeKeyEvent"));
        if (m_open && m_close && m_keycode && m_focus && m_sync && m_fake)
            m_display = m_open(nullptr);
    }
    ~XKeys() {
        if (m_display)
            m_close(m_display);
        if (m_xtst)
            ::dlclose(m_xtst);
        if (m_x11)
            ::dlclose(m_x11);
    }
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;

    bool Usable() const { return m_display != nullptr; }
    void Focus(unsigned long window) {
        m_focus(m_display, window, 2 /* RevertToParent */, 0 /* CurrentTime */);
        m_sync(m_display, 0);
    }
    // Lower-case letters, digits and spaces.
    void Type(const std::string& text) {
        for (char c : text)
            Key(c == ' ' ? 0x20UL : static_cast<unsigned long>(static_cast<unsigned char>(c)));
    }
    void Enter() { Key(0xff0dUL); }
    // The key (a lower-case letter) with Control held down.
    void Ctrl(char letter) {
        const unsigned char control = m_keycode(m_display, 0xffe3UL); // Control_L
        const unsigned char code = m_keycode(m_display, static_cast<unsigned char>(letter));
        if (control == 0 || code == 0)
            return;
        m_fake(m_display, control, 1, 0);
        m_fake(m_display, code, 1, 0);
        m_fake(m_display, code, 0, 0);
        m_fake(m_display, control, 0, 0);
        m_sync(m_display, 0);
    }

private:
    void Key(unsigned long keysym) {
        const unsigned char code = m_keycode(m_display, keysym);
        if (code == 0)
            return;
        m_fake(m_display, code, 1, 0);
        m_fake(m_display, code, 0, 0);
        m_sync(m_display, 0);
    }

    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using SetInputFocus = int (*)(void*, unsigned long, int, unsigned long);
    using Sync = int (*)(void*, int);
    using FakeKey = int (*)(void*, unsigned int, int, unsigned long);
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    OpenDisplay m_open = nullptr;
    CloseDisplay m_close = nullptr;
    KeysymToKeycode m_keycode = nullptr;
    SetInputFocus m_focus = nullptr;
    Sync m_sync = nullptr;
    FakeKey m_fake = nullptr;
};

} // namespace cw_test
