// soong-check loads every Android.bp of the tree into the platform's own build
// code (Soong's cc package and Blueprint, as Debian packages them) the way
// Soong's unit tests do, and checks what the device build depends on:
//
//   - every file parses and every module resolves (property names and types,
//     dependencies and their variants, flags Soong rejects), with the
//     platform's own file:line messages;
//   - every source file, version script and include folder a module of the
//     tree names exists (the test configuration accepts missing files, so this
//     is checked here);
//   - libzelt.orp.sensor.compatible has exactly one variant, the 64-bit
//     vendor one, is linked with its version script and exports one folder
//     that holds only its public header;
//   - zelt-camera-info has its 64-bit vendor variant and links the library;
//   - zelt-settings-check has its host variant and its vendor variant, both
//     linked;
//   - the settings component's static libraries have host and vendor
//     variants;
//   - the device test zelt_sensor_compatible_device_test exists, has exactly
//     the 64-bit vendor variant, links libgtest statically and is in
//     device-tests;
//   - the scanner's fuzzer has its fuzzer variant, linked, and a seed corpus;
//   - no module of the tree exports a folder that holds the library's private
//     header;
//   - every module of the tree compiles its sources with -Wall -Wextra
//     -Werror (the tree's cc_defaults), as the CMake build and the
//     platform-flags job do;
//   - with -cmake-build, every module that compiles sources compiles the same
//     ones as its CMake target (read from CMake's file API in that build
//     folder), so the two builds do not drift apart.
//
// Only what the device provides is stubbed: liblog (an LLNDK library of the
// platform), the device's log-control module (a vendor library), libxml2 and
// GoogleTest. Soong's test support adds the C library, libc++ and the other
// modules every cc module depends on.
//
// Usage: soong-check [-root DIR] [-cmake-build DIR] [-v]
// Exit status 0 when everything holds, 1 when something is rejected, 2 when the
// check itself cannot run.
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"io/ioutil"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strings"

	"android/soong/android"
	"android/soong/cc"

	"github.com/google/blueprint"
)

const (
	libraryName   = "libzelt.orp.sensor.compatible"
	toolName      = "zelt-camera-info"
	hostToolName  = "zelt-settings-check"
	hostVariant   = "linux_glibc_x86_64"
	deviceTest    = "zelt_sensor_compatible_device_test"
	deviceSuite   = "device-tests"
	fuzzerName    = "zelt_settings_scanner_fuzzer"
	fuzzerVariant = "android_arm64_armv8-a_fuzzer"
	publicHeader  = "zelt_sensorCompatible.h"
	privateHeader = "zelt_sensorCompatible_private.h"
	logCtrlModule = "libkrt_log_ctrl"
	platformVndk  = "30"
	deviceArch    = "arm64_armv8-a"
	stubsFile     = ".soong-check/Android.bp"
)

var (
	vendorVariant = "android_vendor." + platformVndk + "_" + deviceArch
	// The settings component's static libraries: linked into the vendor
	// library and tools, and into the host checker.
	settingsLibraries = []string{"libzelt_settings_reading", "libzelt_settings_comparison"}
	// The CMake target that builds the same sources as a module, where its
	// name differs from the module's.
	cmakeTargetOf = map[string]string{
		libraryName:                   "zelt_sensor_compatible",
		"libzelt_settings_reading":    "zelt_settings_reading",
		"libzelt_settings_comparison": "zelt_settings_comparison",
		"libzelt_text_escaping":       "zelt_text_escaping",
	}
)

// What the device (and, for host tools, the host) provides, declared the way
// the platform declares it. Nothing of the tree is stubbed.
const deviceStubs = `
// liblog is part of the platform: vendor modules link its LLNDK stub.
cc_library {
    name: "liblog",
    host_supported: true,
    no_libcrt: true,
    nocrt: true,
    stl: "none",
    system_shared_libs: [],
}
llndk_library {
    name: "liblog",
    symbol_file: "",
}

// The device's log-control module: a vendor library of the device tree.
cc_library_shared {
    name: "` + logCtrlModule + `",
    vendor: true,
    no_libcrt: true,
    nocrt: true,
    stl: "none",
    system_shared_libs: [],
}

// libxml2: the platform's, for host tools and for vendor modules.
cc_library {
    name: "libxml2",
    host_supported: true,
    vendor_available: true,
    stl: "none",
}

// GoogleTest, which every cc_test links statically unless gtest: false.
cc_library_static {
    name: "libgtest_main",
    host_supported: true,
    vendor_available: true,
}
cc_library_static {
    name: "libgtest",
    host_supported: true,
    vendor_available: true,
}
`

type checker struct {
	root       string
	cmakeBuild string
	verbose    bool
	failures   []string
}

func (c *checker) fail(format string, args ...interface{}) {
	c.failures = append(c.failures, fmt.Sprintf(format, args...))
}

func main() {
	root := flag.String("root", ".", "top of the source tree")
	cmakeBuild := flag.String("cmake-build", "", "a CMake build folder of the tree with a codemodel-v2 file API reply: compare each module's sources with its CMake target's")
	verbose := flag.Bool("v", false, "print every module's variants")
	flag.Parse()
	if flag.NArg() != 0 {
		fmt.Fprintln(os.Stderr, "usage: soong-check [-root DIR] [-cmake-build DIR] [-v]")
		os.Exit(2)
	}
	abs, err := filepath.Abs(*root)
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong-check:", err)
		os.Exit(2)
	}
	c := &checker{root: abs, verbose: *verbose}
	if *cmakeBuild != "" {
		if c.cmakeBuild, err = filepath.Abs(*cmakeBuild); err != nil {
			fmt.Fprintln(os.Stderr, "soong-check:", err)
			os.Exit(2)
		}
	}
	os.Exit(c.run())
}

func (c *checker) run() int {
	files, err := treeFiles(c.root)
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong-check: listing the tree:", err)
		return 2
	}
	var bpFiles []string
	for _, f := range files {
		if filepath.Base(f) == "Android.bp" {
			bpFiles = append(bpFiles, f)
		}
	}
	if c.verbose {
		fmt.Printf("soong-check: Android.bp files: %s\n", strings.Join(bpFiles, " "))
	}
	if len(bpFiles) == 0 {
		fmt.Fprintln(os.Stderr, "soong-check: no Android.bp in", c.root)
		return 2
	}

	// The tree in Soong's file system: the Android.bp files with their text,
	// every other file empty (enough for globs in srcs to expand).
	fs := map[string][]byte{}
	for _, f := range files {
		fs[f] = nil
	}
	for _, f := range bpFiles {
		text, err := ioutil.ReadFile(filepath.Join(c.root, f))
		if err != nil {
			fmt.Fprintln(os.Stderr, "soong-check:", err)
			return 2
		}
		fs[f] = text
	}
	// The stubs, and the modules Soong's test setup adds, in a file of their
	// own outside the tree (the walk leaves hidden folders out). Soong's test
	// setup would put them in the top-level Android.bp, which is the tree's
	// when it has one, or else stays empty.
	fs[stubsFile] = []byte(deviceStubs + cc.GatherRequiredDepsForTest(android.Android))
	if _, ok := fs["Android.bp"]; !ok {
		fs["Android.bp"] = nil
	}

	buildDir, err := ioutil.TempDir("", "soong-check")
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong-check:", err)
		return 2
	}
	defer os.RemoveAll(buildDir)

	config := cc.TestConfig(buildDir, android.Android, nil, "", fs)
	config.TestProductVariables.DeviceVndkVersion = strPtr("current")
	config.TestProductVariables.Platform_vndk_version = strPtr(platformVndk)

	ctx := cc.CreateTestContext()
	ctx.Register(config)
	if _, errs := ctx.ParseFileList(".", append([]string{stubsFile}, bpFiles...)); len(errs) > 0 {
		return c.report(bpFiles, "parsing", errs)
	}
	if _, errs := ctx.PrepareBuildActions(config); len(errs) > 0 {
		return c.report(bpFiles, "resolving", errs)
	}

	treeModules := c.modulesOfTree(ctx, bpFiles)
	c.checkFilesExist(ctx, treeModules)
	c.checkLibrary(ctx)
	c.checkTool(ctx)
	c.checkSettingsCheck(ctx)
	c.checkSettingsLibraries(ctx)
	c.checkDeviceTest(ctx)
	c.checkFuzzer(ctx)
	c.checkNoPrivateExport(ctx, treeModules)
	c.checkWarningFlags(ctx, treeModules)
	if c.cmakeBuild != "" {
		targets, err := cmakeTargets(c.cmakeBuild)
		if err != nil {
			fmt.Fprintln(os.Stderr, "soong-check: reading the CMake build:", err)
			return 2
		}
		c.checkSourcesMatchCMake(ctx, treeModules, targets)
	}

	if c.verbose {
		for _, name := range sortedKeys(treeModules) {
			fmt.Printf("soong-check: %s: %s\n", name, strings.Join(sortedVariants(ctx, name), ", "))
		}
	}
	if len(c.failures) > 0 {
		for _, f := range c.failures {
			fmt.Println("soong-check: REJECTED:", f)
		}
		fmt.Printf("soong-check: %d problem(s) in %d Android.bp file(s)\n", len(c.failures), len(bpFiles))
		return 1
	}
	fmt.Printf("soong-check: OK (%d Android.bp file(s), %d module(s): %s)\n",
		len(bpFiles), len(treeModules), strings.Join(sortedKeys(treeModules), ", "))
	return 0
}

// report prints the platform's own errors (file:line: message) and fails.
func (c *checker) report(bpFiles []string, phase string, errs []error) int {
	for _, e := range errs {
		fmt.Println("soong-check: REJECTED:", e)
	}
	fmt.Printf("soong-check: %d error(s) %s %d Android.bp file(s)\n", len(errs), phase, len(bpFiles))
	return 1
}

// treeFiles lists the files of the tree, relative to root, leaving out hidden
// folders (.git) and the build folders (build*, out). The tree is walked, not
// asked of git: Soong's android package clears the process environment when
// it starts, so no PATH is left to find git with.
func treeFiles(root string) ([]string, error) {
	var files []string
	err := filepath.Walk(root, func(path string, info os.FileInfo, err error) error {
		if err != nil {
			return err
		}
		rel, _ := filepath.Rel(root, path)
		if info.IsDir() {
			base := info.Name()
			if rel != "." && (strings.HasPrefix(base, ".") || strings.HasPrefix(base, "build") || base == "out") {
				return filepath.SkipDir
			}
			return nil
		}
		if info.Mode().IsRegular() {
			files = append(files, rel)
		}
		return nil
	})
	sort.Strings(files)
	return files, err
}

// modulesOfTree maps each module declared in the tree's Android.bp files (not
// the stubs) to the file that declares it.
func (c *checker) modulesOfTree(ctx *android.TestContext, bpFiles []string) map[string]string {
	inTree := map[string]bool{}
	for _, f := range bpFiles {
		inTree[f] = true
	}
	modules := map[string]string{}
	ctx.VisitAllModules(func(m blueprint.Module) {
		if file := ctx.BlueprintFile(m); inTree[file] {
			modules[ctx.ModuleName(m)] = file
		}
	})
	return modules
}

// checkFilesExist: every file of the source tree that a module's build reads
// (sources, version script, exported and local include folders), in every
// variant, must exist.
func (c *checker) checkFilesExist(ctx *android.TestContext, modules map[string]string) {
	missing := map[string]bool{}
	for _, name := range sortedKeys(modules) {
		for _, variant := range sortedVariants(ctx, name) {
			m := ctx.ModuleForTests(name, variant).Module()
			var paths android.Paths
			for _, p := range m.BuildParamsForTests() {
				for _, in := range [][]android.Path{{p.Input, p.Implicit}, p.Inputs, p.Implicits, p.OrderOnly} {
					paths = append(paths, in...)
				}
			}
			for _, p := range paths {
				if sp, ok := p.(android.SourcePath); ok {
					if sp.String() == "" {
						continue // an optional input the module does not use
					}
					c.mustExist(name, sp.String(), false, missing)
				}
			}
			dir := ctx.ModuleDir(m)
			if info, ok := ctx.ModuleProvider(m, cc.FlagExporterInfoProvider).(cc.FlagExporterInfo); ok {
				for _, d := range append(append(android.Paths{}, info.IncludeDirs...), info.SystemIncludeDirs...) {
					if sp, ok := d.(android.SourcePath); ok {
						c.mustExist(name, sp.String(), true, missing)
					}
				}
			}
			// Local include folders reach the compile lines as -I flags
			// inside the module's own folder.
			for _, p := range m.BuildParamsForTests() {
				for _, f := range strings.Fields(p.Args["cFlags"]) {
					if inc := strings.TrimPrefix(f, "-I"); inc != f && strings.HasPrefix(inc+"/", dir+"/") {
						c.mustExist(name, inc, true, missing)
					}
				}
			}
		}
	}
}

// checkWarningFlags: every variant of every module of the tree that compiles
// sources has the warnings the tree holds itself to among its own flags (the
// module's "cflags" variable that its compile lines use). Under vendor/ and
// device/ the platform adds -Wall but not -Werror, and -Wextra nowhere.
func (c *checker) checkWarningFlags(ctx *android.TestContext, modules map[string]string) {
	want := []string{"-Wall", "-Wextra", "-Werror"}
	for _, name := range sortedKeys(modules) {
		lacking := map[string]string{}
		for _, variant := range sortedVariants(ctx, name) {
			m := ctx.ModuleForTests(name, variant).Module()
			compiles := false
			for _, p := range m.BuildParamsForTests() {
				compiles = compiles || strings.Contains(p.Args["cFlags"], "$cflags")
			}
			if !compiles {
				continue
			}
			flags := strings.Fields(m.VariablesForTests()["cflags"])
			for _, w := range want {
				if !contains(flags, w) {
					lacking[w] = w
				}
			}
		}
		if len(lacking) > 0 {
			c.fail("%s (%s): compiles without %s: add defaults: [\"zelt_defaults\"]", name, modules[name],
				strings.Join(sortedKeys(lacking), " "))
		}
	}
}

func (c *checker) mustExist(module, rel string, wantDir bool, seen map[string]bool) {
	if seen[rel] {
		return
	}
	st, err := os.Stat(filepath.Join(c.root, rel))
	switch {
	case err != nil:
		c.fail("%s: %s does not exist", module, rel)
	case wantDir && !st.IsDir():
		c.fail("%s: %s is not a folder", module, rel)
	case !wantDir && !st.Mode().IsRegular():
		c.fail("%s: %s is not a file", module, rel)
	default:
		return
	}
	seen[rel] = true
}

// onlyVariant fails unless `want` (the 64-bit vendor variant) is the one
// variant of `name`; false when `want` is not there at all, so that nothing
// more can be checked of it.
func (c *checker) onlyVariant(name string, variants []string, want string) bool {
	if len(variants) != 1 || variants[0] != want {
		c.fail("%s: variants %v, want exactly [%s] (64-bit vendor)", name, variants, want)
		return contains(variants, want)
	}
	return true
}

func (c *checker) checkLibrary(ctx *android.TestContext) {
	want := vendorVariant + "_shared"
	variants := sortedVariants(ctx, libraryName)
	if !c.onlyVariant(libraryName, variants, want) {
		return
	}
	m := ctx.ModuleForTests(libraryName, want)
	ld := m.MaybeRule("ld")
	if ld.Rule == nil {
		c.fail("%s: no link step in %s", libraryName, want)
		return
	}
	script := ""
	for _, f := range strings.Fields(ld.Args["ldFlags"]) {
		if s := strings.TrimPrefix(f, "-Wl,--version-script,"); s != f {
			script = s
		}
	}
	if script == "" {
		c.fail("%s: not linked with a version script (ldFlags: %s)", libraryName, ld.Args["ldFlags"])
		return
	}
	if !containsPath(ld.Implicits, script) {
		c.fail("%s: version script %s is not an input of the link step", libraryName, script)
	}
	c.checkExported(ctx, m.Module())
	if c.verbose {
		fmt.Printf("soong-check: %s %s linked with -Wl,--version-script,%s\n", libraryName, want, script)
	}
}

// Callers must see the public header and nothing else: one exported folder,
// holding only that header.
func (c *checker) checkExported(ctx *android.TestContext, m android.Module) {
	info, _ := ctx.ModuleProvider(m, cc.FlagExporterInfoProvider).(cc.FlagExporterInfo)
	dirs := append(append(android.Paths{}, info.IncludeDirs...), info.SystemIncludeDirs...)
	if len(dirs) != 1 {
		c.fail("%s: exports %d include folders %v, want one holding only %s", libraryName, len(dirs), dirs, publicHeader)
		return
	}
	entries, err := ioutil.ReadDir(filepath.Join(c.root, dirs[0].String()))
	if err != nil {
		return // reported by the file check
	}
	var names []string
	for _, e := range entries {
		names = append(names, e.Name())
	}
	if len(names) != 1 || names[0] != publicHeader {
		c.fail("%s: exported folder %s holds %v, want only %s", libraryName, dirs[0], names, publicHeader)
	}
}

func (c *checker) checkTool(ctx *android.TestContext) {
	variants := sortedVariants(ctx, toolName)
	if len(variants) == 0 {
		c.fail("%s: no such module in the tree", toolName)
		return
	}
	if !contains(variants, vendorVariant) {
		c.fail("%s: variants %v lack the 64-bit vendor variant %s", toolName, variants, vendorVariant)
		return
	}
	ld := ctx.ModuleForTests(toolName, vendorVariant).MaybeRule("ld")
	if ld.Rule == nil {
		c.fail("%s: no link step in %s", toolName, vendorVariant)
		return
	}
	// It must link the vendor variant the library check above looked at.
	lib, ok := ctx.ModuleForTests(libraryName, vendorVariant+"_shared").Module().(*cc.Module)
	if !ok || !lib.OutputFile().Valid() {
		c.fail("%s: %s has no vendor %s to link", toolName, vendorVariant, libraryName)
		return
	}
	libFile := lib.OutputFile().Path()
	if !contains(strings.Fields(ld.Args["libFlags"]), libFile.String()) {
		c.fail("%s: %s does not link %s", toolName, vendorVariant, libFile.Rel())
	}
}

// The settings checker runs in the product build, on the build machine, and
// in the device shell from the vendor partition.
func (c *checker) checkSettingsCheck(ctx *android.TestContext) {
	variants := sortedVariants(ctx, hostToolName)
	if len(variants) == 0 {
		c.fail("%s: no such module in the tree", hostToolName)
		return
	}
	for _, want := range []struct{ variant, what string }{{hostVariant, "host"}, {vendorVariant, "vendor"}} {
		if !contains(variants, want.variant) {
			c.fail("%s: variants %v lack the %s variant %s", hostToolName, variants, want.what, want.variant)
			continue
		}
		if ctx.ModuleForTests(hostToolName, want.variant).MaybeRule("ld").Rule == nil {
			c.fail("%s: no link step in %s", hostToolName, want.variant)
		}
	}
}

// The settings component links into vendor modules and into the host
// checker, so each static library needs both variants, whoever links it today.
func (c *checker) checkSettingsLibraries(ctx *android.TestContext) {
	for _, name := range settingsLibraries {
		variants := sortedVariants(ctx, name)
		if len(variants) == 0 {
			c.fail("%s: no such module in the tree", name)
			continue
		}
		for _, want := range []struct{ variant, what string }{{hostVariant + "_static", "host"}, {vendorVariant + "_static", "vendor"}} {
			if !contains(variants, want.variant) {
				c.fail("%s: variants %v lack the %s variant %s", name, variants, want.what, want.variant)
			}
		}
	}
}

// The device test runs from the vendor partition against the 64-bit library,
// as a GoogleTest program the test harness finds in device-tests.
func (c *checker) checkDeviceTest(ctx *android.TestContext) {
	variants := sortedVariants(ctx, deviceTest)
	if len(variants) == 0 {
		c.fail("%s: no such module in the tree", deviceTest)
		return
	}
	if !c.onlyVariant(deviceTest, variants, vendorVariant) {
		return
	}
	m := ctx.ModuleForTests(deviceTest, vendorVariant)
	ld := m.MaybeRule("ld")
	if ld.Rule == nil {
		c.fail("%s: no link step in %s", deviceTest, vendorVariant)
	} else if gtest, ok := ctx.ModuleForTests("libgtest", vendorVariant+"_static").Module().(*cc.Module); !ok || !gtest.OutputFile().Valid() {
		c.fail("%s: no vendor libgtest to link", deviceTest)
	} else if !containsPath(append(append(android.Paths{}, ld.Inputs...), ld.Implicits...), gtest.OutputFile().Path().String()) &&
		!contains(strings.Fields(ld.Args["libFlags"]), gtest.OutputFile().Path().String()) {
		c.fail("%s: %s does not link libgtest statically", deviceTest, vendorVariant)
	}
	suites := stringsProperty(m.Module(), "Test_suites")
	if !contains(suites, deviceSuite) {
		c.fail("%s: test_suites %v does not declare %s", deviceTest, suites, deviceSuite)
	}
}

// The scanner's fuzzer, as the platform's fuzzing infrastructure takes it: a
// fuzzer variant for the device, linked, with its seed corpus (each file of
// which the file check above requires to exist).
func (c *checker) checkFuzzer(ctx *android.TestContext) {
	variants := sortedVariants(ctx, fuzzerName)
	if len(variants) == 0 {
		c.fail("%s: no such module in the tree", fuzzerName)
		return
	}
	if !contains(variants, fuzzerVariant) {
		c.fail("%s: variants %v lack the fuzzer variant %s", fuzzerName, variants, fuzzerVariant)
		return
	}
	m := ctx.ModuleForTests(fuzzerName, fuzzerVariant)
	if m.MaybeRule("ld").Rule == nil {
		c.fail("%s: no link step in %s", fuzzerName, fuzzerVariant)
	}
	corpus := m.MaybeRule("copy_corpus")
	seeds := append(append(android.Paths{}, corpus.Inputs...), corpus.Implicits...)
	if corpus.Input != nil {
		seeds = append(seeds, corpus.Input)
	}
	if len(seeds) == 0 {
		c.fail("%s: no seed corpus", fuzzerName)
	} else if c.verbose {
		fmt.Printf("soong-check: %s %s: %d seed file(s)\n", fuzzerName, fuzzerVariant, len(seeds))
	}
}

// No module may hand the library's private header to its users: a folder
// that holds it, exported by any module of the tree in any variant (directly
// or re-exported from a dependency), is refused.
func (c *checker) checkNoPrivateExport(ctx *android.TestContext, modules map[string]string) {
	reported := map[string]bool{}
	for _, name := range sortedKeys(modules) {
		for _, variant := range sortedVariants(ctx, name) {
			m := ctx.ModuleForTests(name, variant).Module()
			info, ok := ctx.ModuleProvider(m, cc.FlagExporterInfoProvider).(cc.FlagExporterInfo)
			if !ok {
				continue
			}
			for _, d := range append(append(android.Paths{}, info.IncludeDirs...), info.SystemIncludeDirs...) {
				sp, ok := d.(android.SourcePath)
				if !ok || reported[name+" "+sp.String()] {
					continue
				}
				if st, err := os.Stat(filepath.Join(c.root, sp.String(), privateHeader)); err == nil && st.Mode().IsRegular() {
					reported[name+" "+sp.String()] = true
					c.fail("%s: exports %s, which holds %s (%s)", name, sp.String(), privateHeader, variant)
				}
			}
		}
	}
}

// stringsProperty: the []string property `field` (its Go name, e.g.
// Test_suites) of a module, from whichever of its property structs has it.
func stringsProperty(m android.Module, field string) []string {
	for _, p := range m.GetProperties() {
		v := reflect.ValueOf(p)
		for v.Kind() == reflect.Ptr || v.Kind() == reflect.Interface {
			if v.IsNil() {
				break
			}
			v = v.Elem()
		}
		if v.Kind() != reflect.Struct {
			continue
		}
		if f := v.FieldByName(field); f.IsValid() && f.Kind() == reflect.Slice && f.Type().Elem().Kind() == reflect.String {
			return f.Interface().([]string)
		}
	}
	return nil
}

// The sources a module compiles, over all its variants (paths from the top
// of the tree, sorted).
func compiledSources(ctx *android.TestContext, name string) []string {
	seen := map[string]bool{}
	for _, variant := range sortedVariants(ctx, name) {
		for _, p := range ctx.ModuleForTests(name, variant).Module().BuildParamsForTests() {
			if p.Rule == nil || !strings.HasSuffix(p.Rule.String(), ".cc") || p.Input == nil {
				continue
			}
			if sp, ok := p.Input.(android.SourcePath); ok {
				seen[sp.String()] = true
			}
		}
	}
	var srcs []string
	for s := range seen {
		srcs = append(srcs, s)
	}
	sort.Strings(srcs)
	return srcs
}

// cmakeTargets reads CMake's file API reply (codemodel-v2) in a build folder:
// every target's compiled sources, as paths from the top of the source tree.
func cmakeTargets(build string) (map[string][]string, error) {
	reply := filepath.Join(build, ".cmake", "api", "v1", "reply")
	indexes, _ := filepath.Glob(filepath.Join(reply, "index-*.json"))
	if len(indexes) == 0 {
		return nil, fmt.Errorf("no file API reply in %s (create %s/.cmake/api/v1/query/codemodel-v2 and configure again)", reply, build)
	}
	sort.Strings(indexes)
	var index struct {
		Objects []struct {
			Kind     string `json:"kind"`
			JSONFile string `json:"jsonFile"`
		} `json:"objects"`
	}
	if err := readJSON(indexes[len(indexes)-1], &index); err != nil {
		return nil, err
	}
	var codemodel struct {
		Paths struct {
			Source string `json:"source"`
		} `json:"paths"`
		Configurations []struct {
			Targets []struct {
				Name     string `json:"name"`
				JSONFile string `json:"jsonFile"`
			} `json:"targets"`
		} `json:"configurations"`
	}
	for _, o := range index.Objects {
		if o.Kind == "codemodel" {
			if err := readJSON(filepath.Join(reply, o.JSONFile), &codemodel); err != nil {
				return nil, err
			}
		}
	}
	if len(codemodel.Configurations) == 0 {
		return nil, fmt.Errorf("no codemodel in the reply in %s", reply)
	}
	targets := map[string][]string{}
	for _, t := range codemodel.Configurations[0].Targets {
		var target struct {
			Sources []struct {
				Path              string `json:"path"`
				CompileGroupIndex *int   `json:"compileGroupIndex"`
			} `json:"sources"`
		}
		if err := readJSON(filepath.Join(reply, t.JSONFile), &target); err != nil {
			return nil, err
		}
		srcs := []string{}
		for _, s := range target.Sources {
			if s.CompileGroupIndex == nil {
				continue // a header or another file that is not compiled
			}
			p := s.Path
			if filepath.IsAbs(p) {
				if rel, err := filepath.Rel(codemodel.Paths.Source, p); err == nil && !strings.HasPrefix(rel, "..") {
					p = rel
				}
			}
			srcs = append(srcs, filepath.ToSlash(p))
		}
		sort.Strings(srcs)
		targets[t.Name] = srcs
	}
	return targets, nil
}

func readJSON(path string, v interface{}) error {
	data, err := ioutil.ReadFile(path)
	if err != nil {
		return err
	}
	if err := json.Unmarshal(data, v); err != nil {
		return fmt.Errorf("%s: %v", path, err)
	}
	return nil
}

// Every module of the tree that compiles sources compiles exactly those of
// its CMake target: the Android.bp files cannot be built here, the CMake
// build is, so a source added to or dropped from one but not the other
// would go unnoticed until a platform build.
func (c *checker) checkSourcesMatchCMake(ctx *android.TestContext, modules map[string]string, targets map[string][]string) {
	for _, name := range sortedKeys(modules) {
		soong := compiledSources(ctx, name)
		if len(soong) == 0 {
			continue // a filegroup, a header library
		}
		target := name
		if t, ok := cmakeTargetOf[name]; ok {
			target = t
		}
		cmake, ok := targets[target]
		if !ok {
			c.fail("%s (%s): no CMake target %s builds its sources %v", name, modules[name], target, soong)
			continue
		}
		if strings.Join(soong, " ") != strings.Join(cmake, " ") {
			c.fail("%s (%s): compiles %v, but CMake target %s compiles %v", name, modules[name], soong, target, cmake)
		} else if c.verbose {
			fmt.Printf("soong-check: %s: the same %d source(s) as CMake target %s\n", name, len(soong), target)
		}
	}
}

func strPtr(s string) *string { return &s }

func sortedVariants(ctx *android.TestContext, name string) []string {
	v := ctx.ModuleVariantsForTests(name)
	sort.Strings(v)
	return v
}

func sortedKeys(m map[string]string) []string {
	var keys []string
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

func containsPath(paths android.Paths, s string) bool {
	for _, p := range paths {
		if p != nil && p.String() == s {
			return true
		}
	}
	return false
}
