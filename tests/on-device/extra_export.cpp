// One exported function more than the library's interface, linked into a
// test-only copy of the library: the fault the device test's exported-name
// check must report.
extern "C" __attribute__((visibility("default"))) int zeltDeviceTestExtraExport() { return 1; }
