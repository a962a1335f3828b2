/*
 * Host stand-in for the device's camera configuration library,
 * /vendor/lib64/camera/libZeltCameraConfig.so. It answers from a small table
 * file in the device tree:
 *
 *   /vendor/etc/camera/zelt_camera_modules.txt
 *
 * One camera per line, '#' starts a comment:
 *
 *   TYPE  VERSION  NAME
 *
 * TYPE is the camera type (a 32-bit integer), VERSION the module version byte
 * (0..255, decimal or 0x hex) or '-' for "not known" (the entry point returns
 * null), NAME the sensor name (at most ZELT_CAMERA_CONFIG_NAME_MAX - 1 bytes),
 * '-' for "not known", or "" for an empty name. A type not in the table is not
 * known to either entry point. Malformed lines are skipped with a note on
 * stderr.
 *
 * Two special NAMEs give answers a caller must cope with, longer than any
 * table name (N from 1 to 4096):
 *
 *   @N    a name of N 'L' bytes and its terminator
 *   @N!   N 'U' bytes and no terminator: the last one lies right before a
 *         page that is not mapped, so reading past it faults
 *
 * Built with ZELT_CAMERA_CONFIG_VERSION_ONLY it exports only the version entry
 * point, with ZELT_CAMERA_CONFIG_NAME_ONLY only the name entry point, to
 * exercise a configuration library that lacks the other one. Built with
 * ZELT_CAMERA_CONFIG_UNRESOLVED its name entry point calls a function that no
 * library defines: binding it at once (as a loader asked for RTLD_NOW does)
 * fails the load, binding it lazily does not.
 *
 * With ZELT_CAMERA_CONFIG_TRACE=1 in the environment every call is written to
 * stderr as "ZeltCameraConfig: <entry point>(<type>)", so tests can see which
 * calls reach it.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define ZELT_CAMERA_CONFIG_TABLE "/vendor/etc/camera/zelt_camera_modules.txt"
#define ZELT_CAMERA_CONFIG_MAX_CAMERAS 32
#define ZELT_CAMERA_CONFIG_NAME_MAX 64
#define ZELT_CAMERA_CONFIG_SPECIAL_MAX 4096

#define ZELT_EXPORT __attribute__((visibility("default")))

struct camera_entry {
    int32_t type;
    int has_version;
    unsigned char version;
    int has_name;
    char name[ZELT_CAMERA_CONFIG_NAME_MAX];
    const char* special; /* a special NAME's answer, else NULL */
};

static struct camera_entry g_cameras[ZELT_CAMERA_CONFIG_MAX_CAMERAS];
static int g_camera_count;
static int g_trace;

/* "@N" or "@N!" (see the top of this file); the answer is made here. */
static int parse_special_name(const char* digits, struct camera_entry* out) {
    char* end = NULL;
    unsigned long n = strtoul(digits, &end, 10);
    if (end == digits || n < 1 || n > ZELT_CAMERA_CONFIG_SPECIAL_MAX) return 0;
    if (strcmp(end, "") == 0) {
        char* text = malloc(n + 1);
        if (text == NULL) return 0;
        memset(text, 'L', n);
        text[n] = '\0';
        out->special = text;
        return 1;
    }
    if (strcmp(end, "!") != 0) return 0;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t span = (n + page - 1) / page * page;
    char* area = mmap(NULL, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return 0;
    if (mprotect(area + span, page, PROT_NONE) != 0) return 0;
    memset(area, 'U', span);
    out->special = area + span - n;
    return 1;
}

static int parse_line(char* line, struct camera_entry* out) {
    char* save = NULL;
    char* type = strtok_r(line, " \t\r\n", &save);
    char* version = strtok_r(NULL, " \t\r\n", &save);
    char* name = strtok_r(NULL, " \t\r\n", &save);
    if (type == NULL || version == NULL || name == NULL || strtok_r(NULL, " \t\r\n", &save)) {
        return 0;
    }
    char* end = NULL;
    long t = strtol(type, &end, 0);
    if (*end != '\0' || t < INT32_MIN || t > INT32_MAX) return 0;
    out->type = (int32_t)t;

    out->has_version = strcmp(version, "-") != 0;
    if (out->has_version) {
        unsigned long v = strtoul(version, &end, 0);
        if (*end != '\0' || v > 255) return 0;
        out->version = (unsigned char)v;
    }

    out->has_name = strcmp(name, "-") != 0;
    out->special = NULL;
    if (name[0] == '@') return parse_special_name(name + 1, out);
    if (strcmp(name, "\"\"") == 0) name = "";
    if (strlen(name) >= sizeof(out->name)) return 0;
    strcpy(out->name, name);
    return 1;
}

__attribute__((constructor)) static void load_table(void) {
    const char* trace = getenv("ZELT_CAMERA_CONFIG_TRACE");
    g_trace = trace != NULL && strcmp(trace, "1") == 0;

    FILE* f = fopen(ZELT_CAMERA_CONFIG_TABLE, "re");
    if (f == NULL) return; /* no table: no camera is known */
    char line[256];
    int lineno = 0;
    while (fgets(line, sizeof(line), f) != NULL) {
        ++lineno;
        char* hash = strchr(line, '#');
        if (hash != NULL) *hash = '\0';
        if (strspn(line, " \t\r\n") == strlen(line)) continue;
        if (g_camera_count == ZELT_CAMERA_CONFIG_MAX_CAMERAS ||
            !parse_line(line, &g_cameras[g_camera_count])) {
            fprintf(stderr, "ZeltCameraConfig: %s:%d skipped\n", ZELT_CAMERA_CONFIG_TABLE, lineno);
            continue;
        }
        ++g_camera_count;
    }
    fclose(f);
}

static const struct camera_entry* find_camera(int32_t type) {
    for (int i = 0; i < g_camera_count; ++i) {
        if (g_cameras[i].type == type) return &g_cameras[i];
    }
    return NULL;
}

#ifndef ZELT_CAMERA_CONFIG_NAME_ONLY
ZELT_EXPORT const unsigned char* ZeltGetModuleVersionByCameraType(int32_t type) {
    if (g_trace) fprintf(stderr, "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(%d)\n", type);
    const struct camera_entry* c = find_camera(type);
    return c != NULL && c->has_version ? &c->version : NULL;
}
#endif

#ifdef ZELT_CAMERA_CONFIG_UNRESOLVED
/* Defined nowhere, on purpose (see the top of this file). */
extern const char* ZeltCameraConfigUnresolved(int32_t type);
#endif

#ifndef ZELT_CAMERA_CONFIG_VERSION_ONLY
ZELT_EXPORT const char* ZeltGetSensorNameByCameraType(int32_t type) {
    if (g_trace) fprintf(stderr, "ZeltCameraConfig: ZeltGetSensorNameByCameraType(%d)\n", type);
#ifdef ZELT_CAMERA_CONFIG_UNRESOLVED
    if (type == INT32_MIN) return ZeltCameraConfigUnresolved(type);
#endif
    const struct camera_entry* c = find_camera(type);
    if (c == NULL || !c->has_name) return NULL;
    return c->special != NULL ? c->special : c->name;
}
#endif
