// The records of GLib and the libraries built on it (GTK, WebKitGTK, GIO) go through our logger,
// so they meet the same filter and reach the same file as ours instead of standard error. Each
// keeps its log domain as its target ("Gtk", "GLib-GObject"; "glib" without a domain).
#pragma once

namespace tessaly::platform::linux_backend {

// Installs the writer; only the first call in a process does anything (GLib takes one writer
// per process). Call it before the shell starts, so no library record goes elsewhere.
void route_glib_log();

} // namespace tessaly::platform::linux_backend
