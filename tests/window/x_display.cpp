/*
 * Starts a private Xvfb server and acts on its windows as a window manager, a user or another
 * program would: it finds them by title, reads their pixels, asks them to close, types into them
 * and drops files on them. All calls share one Xlib connection, opened by the constructor and
 * closed by the destructor. Windows belong to another process and may vanish at any moment, so X
 * errors are ignored and each call's own result tells whether it worked. Waiting is done by
 * polling with a time limit. Snapshots hold plain RGB pixels, which can be counted or written to a
 * PNG file.
 */
#include "tests/window/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

namespace velmor::testing {

namespace {

Display* dpy(void* d) {
  return static_cast<Display*>(d);
}

// Xlib's default handler ends the whole process on an error such as a window that has just been
// destroyed. With this one the failing call simply returns its failure value.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

std::string windowTitle(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The UTF-8 title is tried first, as the older name below may not carry letters such as 'ç' in
  // that encoding. The length 1024 counts units of 4 bytes, so up to 4096 bytes are read.
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// A true from visit only stops the descent below that window; its siblings are still visited. A
// visitor that stores its match therefore ends up with the last one.
void walk(Display* d, Window w, const std::function<bool(Window)>& visit) {
  if (visit(w)) return;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // Fails when the window went away after its parent listed it; the branch is then skipped.
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) walk(d, children[i], visit);
  if (children != nullptr) XFree(children);
}

}  // namespace

size_t Snapshot::distinctColours(size_t limit) const {
  std::set<uint32_t> seen;
  for (const Pixel& p : pixels) {
    // Packs the channels into one number, so equal colours meet in the set: 0, 200, 100 becomes
    // 0x00C864. Counting stops at the limit, so a result equal to it means "at least that many".
    seen.insert((uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b);
    if (seen.size() >= limit) break;
  }
  return seen.size();
}

XDisplay::XDisplay() {
  base::ProcessSpec spec;
  // With -displayfd 1 the server picks a free display number and writes it to its stdout, so
  // parallel runs do not collide. With -noreset it keeps its state when the last client leaves.
  spec.argv = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
               "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  spec.pipeStdout = true;
  auto started = base::ChildProcess::start(spec);
  if (!started) throw std::runtime_error("cannot start Xvfb: " + started.error().message());
  server_.emplace(std::move(*started));
  std::string number;
  char c;
  while (::read(server_->stdoutPipe().get(), &c, 1) == 1 && c != '\n') number += c;
  // The number arrives once the server is ready, so reading up to the newline also waits for the
  // start. If the server ends early the pipe closes and the text stays empty.
  if (number.empty()) throw std::runtime_error("Xvfb did not report its display");
  name_ = ":" + number;
  XSetErrorHandler(&ignoreErrors);
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + name_);
}

XDisplay::~XDisplay() {
  // The connection is closed while the server still runs, because Xlib ends the process when it
  // finds a connection broken.
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
  if (server_) {
    ::kill(server_->pid(), SIGTERM);
    (void)server_->wait();
  }
}

std::optional<unsigned long> XDisplay::waitForWindow(const std::string& title,
                                                     std::chrono::milliseconds limit) {
  Display* d = dpy(display_);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<unsigned long> found;
    walk(d, DefaultRootWindow(d), [&](Window w) {
      XWindowAttributes attrs;
      // Returning false for the root lets the walk go on to its children. A window that vanished
      // in the meantime is passed over in the same way.
      if (w == DefaultRootWindow(d) || !XGetWindowAttributes(d, w, &attrs)) return false;
      // Viewable means that the window and all its ancestors are mapped, so one that exists but is
      // not shown yet does not count.
      if (attrs.map_state == IsViewable && windowTitle(d, w) == title) {
        found = w;
        return true;
      }
      return false;
    });
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

bool XDisplay::windowExists(unsigned long window) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(dpy(display_), window, &attrs) != 0;
}

std::pair<int, int> XDisplay::windowSize(unsigned long window) {
  // Zeroed first, so a window that is gone gives 0 by 0.
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy(display_), window, &attrs);
  return {attrs.width, attrs.height};
}

Snapshot XDisplay::snapshot(unsigned long window) {
  Display* d = dpy(display_);
  Snapshot shot;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs)) return shot;
  // Gives null when the window cannot be read, for instance because it is not viewable. The caller
  // then gets a snapshot of width 0.
  XImage* image = XGetImage(d, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attrs.width;
  shot.height = attrs.height;
  shot.pixels.reserve(static_cast<size_t>(shot.width) * shot.height);
  // Moves the channel down to bit 0 and scales it to 0..255. For mask 0xFF00 and pixel 0x00C864
  // the shift is 8, which leaves 0xC8, or 200; a channel of 5 bits would map 31 to 255. An empty
  // mask gives 0 without a division by zero.
  auto channel = [](unsigned long value, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint8_t>(((value >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
  };
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      unsigned long v = XGetPixel(image, x, y);
      shot.pixels.push_back({channel(v, image->red_mask), channel(v, image->green_mask),
                             channel(v, image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return shot;
}

// Sends the message a window manager sends for the close button, so the program runs its own
// closing code, which killing the connection would bypass.
void XDisplay::requestClose(unsigned long window) {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  // Without the flush the event could stay in Xlib's output buffer while the caller already waits
  // for the program to end.
  XFlush(d);
}

bool XDisplay::typeInto(unsigned long window, const std::string& text) {
  Display* d = dpy(display_);
  XRaiseWindow(d, window);
  // Fake key events go to the window with the focus, so it is set here and given a moment to take
  // effect.
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  auto press = [&](KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    // The key's unshifted symbol decides: 'A' sits on the key whose first symbol is 'a', so the
    // two differ and Shift is held; for 'a' itself they are equal.
    bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return true;
  };
  bool first = true;
  for (unsigned char c : text) {
    // Printable ASCII keysyms are the characters themselves.
    if (c < 0x20 || c > 0x7e || !press(static_cast<KeySym>(c))) return false;
    // The first key may open a text entry (a file chooser's location bar) that takes a
    // moment to appear.
    if (first) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    first = false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Return confirms the entry. On an earlier failure it is not sent, and the characters typed so
  // far stay where they are.
  return press(XK_Return);
}

bool XDisplay::dropUris(unsigned long target, int x, int y, const std::vector<std::string>& uris,
                        std::string* trace) {
  Display* d = dpy(display_);
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
             status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
             leave = atom("XdndLeave"), selection = atom("XdndSelection"),
             copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
  auto note = [trace](const std::string& line) {
    if (trace != nullptr) *trace += line + "\n";
  };

  // The protocol goes to the top-level window that declares XdndAware.
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long version = 5;
  if (XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count > 0) {
    // Both sides must speak the same version, so the lower one is used. Xlib hands out 32-bit
    // properties as an array of long, hence the cast.
    version = std::min<long>(5, *reinterpret_cast<long*>(data));
    XFree(data);
  } else {
    note("target is not XdndAware");
    return false;
  }

  // Never mapped: it serves as the sender of the messages and the owner of the selection. The
  // target addresses its answers to it, so it must live until the exchange is over.
  Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  std::string payload;
  // In text/uri-list each line ends with CR LF, the last one included.
  for (const auto& u : uris) payload += u + "\r\n";

  auto send = [&](Atom kind, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = kind;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  };
  // Serves requests for the dragged data until `done` says so or the time runs out.
  auto pump = [&](const std::function<bool(const XEvent&)>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
          const XSelectionRequestEvent& r = e.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = r.requestor;
          reply.xselection.selection = r.selection;
          reply.xselection.target = r.target;
          reply.xselection.time = r.time;
          // None tells the requestor that the data is not available in the form it asked for; only
          // the URI list replaces it.
          reply.xselection.property = None;
          if (r.target == uriList) {
            XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<int>(payload.size()));
            reply.xselection.property = r.property;
            note("served text/uri-list");
          }
          XSendEvent(d, r.requestor, False, NoEventMask, &reply);
          XFlush(d);
        } else if (e.type == ClientMessage && done(e)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  // The version goes into the top byte, so 5 becomes 0x05000000. The lowest bit stays 0, which
  // says that the types listed in this message are all there are.
  send(enter, version << 24, static_cast<long>(uriList), None, None);
  bool accepted = false;
  // Move over the window a few times, as a real drag does, until it accepts.
  for (int step = 0; step < 5 && !accepted; ++step) {
    // Both coordinates share one value, x in the upper 16 bits: 300, 200 becomes 19661000.
    send(position, 0, ((x + step) << 16) | (y + step), CurrentTime, static_cast<long>(copy));
    pump(
        [&](const XEvent& e) {
          if (e.xclient.message_type != status) return false;
          // Bit 0 of the status tells whether the target would take a drop here. If no status
          // comes within 3 s, accepted stays false and the next step tries again.
          accepted = (e.xclient.data.l[1] & 1) != 0;
          return true;
        },
        std::chrono::seconds(3));
  }
  note(accepted ? "target accepts" : "target refuses");
  if (!accepted) {
    // Ends the drag for the target, which would otherwise keep waiting for a drop.
    send(leave, 0, 0, 0, 0);
    XDestroyWindow(d, source);
    return false;
  }
  send(drop, 0, CurrentTime, 0, 0);
  // The target usually asks for the data only now, so the requests must still be served while
  // waiting for the finished message.
  bool finishedOk = pump(
      [&](const XEvent& e) {
        if (e.xclient.message_type != finished) return false;
        note(std::string("finished, ") + ((e.xclient.data.l[1] & 1) ? "accepted" : "not accepted"));
        return true;
      },
      std::chrono::seconds(10));
  // Comes after the wait, since the selection is lost with its owner window and the target could
  // no longer fetch the list.
  XDestroyWindow(d, source);
  XFlush(d);
  return finishedOk;
}

bool writePng(const Snapshot& snapshot, const std::filesystem::path& path) {
  // A failed snapshot is refused here, so asserting on the result also shows that there was a
  // picture.
  if (snapshot.width == 0 || snapshot.height == 0) return false;
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where the structures and the file are
  // released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, snapshot.width, snapshot.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row of 3 bytes per pixel, filled again for each line: the pixel at x = 2 takes bytes 6 to
  // 8.
  std::vector<uint8_t> row(static_cast<size_t>(snapshot.width) * 3);
  for (int y = 0; y < snapshot.height; ++y) {
    for (int x = 0; x < snapshot.width; ++x) {
      Pixel p = snapshot.at(x, y);
      row[x * 3] = p.r;
      row[x * 3 + 1] = p.g;
      row[x * 3 + 2] = p.b;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing writes out what is still buffered, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

}  // namespace velmor::testing
