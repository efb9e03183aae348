#!/usr/bin/python3
"""Another program on the desktop suite's display, as a user's file manager would be:

    desktop_helper.py drag X Y FILE...        a drag source at X,Y offering FILE... as URIs
    desktop_helper.py drag-text X Y TEXT      a drag source at X,Y offering TEXT
    desktop_helper.py copy-files FILE...      owns the clipboard with a copied-files list
    desktop_helper.py copy-text TEXT          owns the clipboard with text
    desktop_helper.py grab PNG X Y W H        a picture of that part of the screen, and how
                                              many colours it holds
    desktop_helper.py pixel X Y               the colour of the screen there, as rrggbb
    desktop_helper.py compositor              claims the compositing manager's selection, as a
                                              compositor would (nothing is composited)

The first three and compositor print "ready" once the other side can act, and run until stdin closes; drag
also prints "accepted" once a target would take the drop, and "dropped" or "failed: <why>" when
the drag ends. Needs python3-gi and GTK 3.
"""
import sys

# Gdk hands sys.argv to GTK on import, and a file name that is not UTF-8 cannot go there.
ARGS, sys.argv = sys.argv[1:], sys.argv[:1]

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def until_stdin_closes():
    def closed(*_):
        Gtk.main_quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, closed)
    Gtk.main()


def uris(files):
    return [GLib.filename_to_uri(f, None) for f in files]


def drag(x, y, files=None, text=None):
    window = Gtk.Window(title="hamlo-drag-source")
    window.set_decorated(False)
    window.set_default_size(80, 80)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    if files is not None:
        box.drag_source_add_uri_targets()
        box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris(files)))
    else:
        box.drag_source_add_text_targets()
        box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_text(text, -1))
    accepted = []

    def action_changed(context, action):
        # The target answered a position with an action it would take: a drop may follow.
        if action and not accepted:
            accepted.append(action)
            say("accepted")

    failed = []

    def drag_failed(widget, context, result):
        failed.append(result)
        say("failed: %s" % result.value_nick)

    box.connect("drag-begin", lambda w, context: context.connect("action-changed", action_changed))
    box.connect("drag-failed", drag_failed)
    box.connect("drag-end", lambda *_: failed or say("dropped"))

    def mapped(*_):
        # Drawn and placed: the pointer may press on it now.
        GLib.idle_add(lambda: say("ready"))

    window.connect("map-event", mapped)
    window.show_all()
    until_stdin_closes()


def own_clipboard(targets, provide):
    # The clipboard calls of GTK that take callbacks are not reachable from Python; the
    # selection calls of a widget are.
    owner = Gtk.Invisible()
    owner.realize()
    selection = Gdk.SELECTION_CLIPBOARD
    for info, target in enumerate(targets):
        Gtk.selection_add_target(owner, selection, Gdk.Atom.intern(target, False), info)

    def get(widget, data, info, time):
        target, payload = provide(targets[info])
        data.set(Gdk.Atom.intern(target, False), 8, payload)

    owner.connect("selection-get", get)
    if not Gtk.selection_owner_set(owner, selection, Gdk.CURRENT_TIME):
        say("failed: cannot own the clipboard")
        return
    say("ready")
    until_stdin_closes()


def copy_files(files):
    listed = "\n".join(uris(files))
    own_clipboard(
        ["x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING", "text/plain"],
        lambda target: {
            "x-special/gnome-copied-files": (target, ("copy\n" + listed).encode()),
            "text/uri-list": (target, (listed.replace("\n", "\r\n") + "\r\n").encode()),
        }.get(target, (target, "\n".join(files).encode())))


def copy_text(text):
    own_clipboard(["UTF8_STRING", "text/plain;charset=utf-8", "text/plain"],
                  lambda target: (target, text.encode()))


def grab(path, x, y, w, h):
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    picture.savev(path, "png", [], [])
    # How many colours it holds: a window that was never drawn is one or two.
    pixels, stride, step = picture.get_pixels(), picture.get_rowstride(), picture.get_n_channels()
    colours = set()
    for row in range(h):
        line = pixels[row * stride:row * stride + w * step]
        colours.update(line[i:i + 3] for i in range(0, len(line), step))
    say("colours %d" % len(colours))


def pixel(x, y):
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    say(picture.get_pixels()[:3].hex())


def compositor():
    # GDK asks whether this selection has an owner to decide that the screen is composited.
    owner = Gtk.Invisible()
    owner.realize()
    # (The suite's display has one screen, number 0.)
    if not Gtk.selection_owner_set(owner, Gdk.Atom.intern("_NET_WM_CM_S0", False),
                                   Gdk.CURRENT_TIME):
        say("failed: cannot own the compositing manager's selection")
        return
    say("ready")
    until_stdin_closes()


def main():
    command, args = ARGS[0], ARGS[1:]
    if command == "drag":
        drag(int(args[0]), int(args[1]), files=args[2:])
    elif command == "drag-text":
        drag(int(args[0]), int(args[1]), text=args[2])
    elif command == "copy-files":
        copy_files(args)
    elif command == "copy-text":
        copy_text(args[0])
    elif command == "grab":
        grab(args[0], *map(int, args[1:5]))
    elif command == "pixel":
        pixel(int(args[0]), int(args[1]))
    elif command == "compositor":
        compositor()
    else:
        sys.exit("unknown command " + command)


main()
