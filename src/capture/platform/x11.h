// capture/platform/x11.h
//
// The Linux desktop probes, on X11: the file list a file manager put on the clipboard and the
// window in front. Each call opens a display connection of its own and closes it before
// returning, so the probes run on any thread and never touch the GTK main loop (which may be
// the clipboard's owner and busy answering).
//
// WeChat on Linux is recognised by the window's WM_CLASS (instance or class name, any letter
// case): "wechat" (the native Linux client), "wechat.exe" and "weixin.exe" (the Windows client
// under wine), "weixin".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform/foreground.h"

namespace hamlo::platform {

// Absolute paths from the clipboard's "x-special/gnome-copied-files" (GNOME, Caja, Nemo,
// Thunar) or else "text/uri-list" (KDE, most others); the offered targets are read first. Empty
// without a display, without a file list, or when the owner does not answer within a second.
std::vector<std::string> ClipboardFiles();

// The window named by the root window's _NET_ACTIVE_WINDOW: its title (_NET_WM_NAME, else
// WM_NAME), cut to 511 UTF-16 units, and whether its WM_CLASS is WeChat's.
ForegroundInfo GetForeground();

// "copy\nfile:///a\nfile:///b" (the first line is the action, "copy" or "cut").
std::vector<std::string> ParseCopiedFiles(std::string_view data);
// RFC 2483: one URI per line (CRLF or LF), "#" lines are comments.
std::vector<std::string> ParseURIList(std::string_view data);
// The local path of a "file:" URI, percent-decoded; nothing for other schemes and hosts.
std::optional<std::string> FileURIPath(std::string_view uri);

bool IsWeChatWindowClass(std::string_view instanceName, std::string_view className);

// The longest prefix of a UTF-8 text that takes at most `units` UTF-16 units.
std::string_view CutUTF16(std::string_view text, size_t units);

}  // namespace hamlo::platform
