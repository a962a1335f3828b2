#include <cstdio>
#include "zelt_sensorCompatible.h"
extern int gKRTCtrlLogLevel;
int main() {
    unsigned char v = 0;
    char name[256] = "";
    bool ok = getModuleVersion(&v, ZCAMERA_TYPE_REAR_MASTER);
    bool ok2 = getModuleName(name, ZCAMERA_TYPE_REAR_MASTER);
    unsigned char agg = 0;
    bool ok3 = getSharedModuleVersion(&agg);
    std::printf("%d %u %d %s %d %u\n", ok, v, ok2, name, ok3, agg);
}
