// The one version of this tree: the library, its tools and the reports they
// write. Defined here only; CMake reads it from this line (project(VERSION)),
// the tools print it (--version), and zelt-settings-check's SARIF log names
// it as its driver's version.
#ifndef ZELT_VERSION_H
#define ZELT_VERSION_H

#define ZELT_VERSION "1.0.0"

#endif  // ZELT_VERSION_H
