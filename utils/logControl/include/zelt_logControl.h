// The interface of the device's log-control component, which owns the level
// that gates the library's log lines and the file-name helper of their
// prefix. The component ships no header this tree can build against, so its
// two symbols are declared here, once: the library, the host stand-in that
// defines them, zelt-camera-info and the tests include this header.
//
// The library is bound immediately at load, so both must resolve then.
#ifndef ZELT_LOG_CONTROL_H
#define ZELT_LOG_CONTROL_H

// The log level, read afresh at every gated log line (the comparison is
// signed). The library never writes it; the component, or a tool on its
// behalf, does.
extern int gKRTCtrlLogLevel;

// The first field of a log line's prefix for the source file `path` (the
// caller's __FILE__); called only when the line is emitted. C++ linkage: the
// component exports it by its type-encoded name.
const char* get_filename(const char* path);

#endif  // ZELT_LOG_CONTROL_H
