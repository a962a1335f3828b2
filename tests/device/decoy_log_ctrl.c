/* A log-control component that lacks both symbols the sensor library binds
 * to (gKRTCtrlLogLevel and get_filename). Loaded in front of the real one, it
 * shows that the library refuses to load rather than run without them. */
__attribute__((visibility("default"))) int zeltDecoyLogControl = 1;
