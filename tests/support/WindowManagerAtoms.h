#pragma once

// A bare X server (Xvfb with no window manager) has no window-manager atoms
// until some client interns them. The framework only looks them up, once, when
// it connects; one it found missing stays 0, and a later top-level window then
// gets a property set with atom 0 (for instance once another client has
// interned _KDE_NET_WM_WINDOW_TYPE_OVERRIDE but _NET_WM_WINDOW_TYPE was absent),
// which the server refuses and Xlib's default handler turns into an exit.
// Test processes share one server, so each interns every atom the framework
// looks up before the framework connects, on a connection held for the whole
// run: closing the last connection would reset the server and forget them.

#include <cstdlib>
#include <dlfcn.h>

struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        // Global, so that the framework's own dlopen and lookups by name find
        // this same library.
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE",
                                  "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                  "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_ACTIVE_WINDOW",
                                  "_NET_WM_PID", "_NET_WM_ICON", "_XEMBED", "_XEMBED_INFO" })
            internAtom (display, name, 0);
    }
    void* display = nullptr;
};
