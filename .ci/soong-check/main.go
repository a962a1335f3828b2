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
//   - the scanner's fuzzer and the fix fuzzer each have their fuzzer variant,
//     linked, and a seed corpus;
//   - the sample product (samples/product) installs its settings file at
//     odm/etc/krt/product_settings.xml, and that file, from whichever module
//     of the tree installs it, is the output of a genrule that runs the host
//     variant of zelt-settings-check on the source file (the tools:
//     dependency on linux_glibc_x86_64, its host/linux-x86/bin program an
//     input of the step) and copies the file only once the check has passed;
//   - no module of the tree exports a folder that holds the library's private
//     header;
//   - every module of the tree compiles its sources with -Wall -Wextra
//     -Werror (the tree's cc_defaults), as the CMake build and the
//     platform-flags job do;
//   - with -cmake-build, every module that compiles sources compiles the same
//     ones as its CMake target (read from CMake's file API in that build
//     folder), so the two builds do not drift apart.
//
// genrule, prebuilt_etc and prebuilt_etc_xml are registered beside the cc test
// setup's module types, for the product build. Only what the device provides is stubbed:
// liblog (an LLNDK library of the platform), the device's log-control module
// (a vendor library), libxml2, libcrypto and GoogleTest. Soong's test support adds the
// C library, libc++ and the other modules every cc module depends on.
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
	_ "unsafe" // go:linkname

	"android/soong/android"
	"android/soong/cc"
	"android/soong/etc"
	"android/soong/genrule"
	"android/soong/xml"

	"github.com/google/blueprint"
)

const (
	libraryName   = "libzelt.orp.sensor.compatible"
	toolName      = "zelt-camera-info"
	hostToolName  = "zelt-settings-check"
	hostVariant   = "linux_glibc_x86_64"
	deviceTest    = "zelt_sensor_compatible_device_test"
	deviceSuite   = "device-tests"
	fuzzerVariant = "android_arm64_armv8-a_fuzzer"
	publicHeader  = "zelt_sensorCompatible.h"
	privateHeader = "zelt_sensorCompatible_private.h"
	logCtrlModule = "libkrt_log_ctrl"
	platformVndk  = "30"
	deviceArch    = "arm64_armv8-a"
	stubsFile     = ".soong-check/Android.bp"
	// The sample product's settings file, as the device has it, and the
	// module that installs it.
	sampleSettings   = "zelt_sample_product_settings"
	sampleBp         = "samples/product/Android.bp"
	settingsOnDevice = "odm/etc/krt/product_settings.xml"
	// Where the snapshot installs a host binary, from the top of the output
	// folder: what a genrule's $(location TOOL) names.
	hostBinDir = "host/linux-x86/bin"
)

var (
	// The fuzzers, as the platform's fuzzing infrastructure takes them.
	fuzzerNames   = []string{"zelt_settings_scanner_fuzzer", "zelt_settings_fix_fuzzer"}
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

// libcrypto: the platform's BoringSSL, for host tools and for vendor modules.
cc_library {
    name: "libcrypto",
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

// genrule's module types and the mutator that adds a genrule's dependencies
// on its tools (their host variants) are registered by one function the
// package does not export. Registering GenRuleFactory alone loads a genrule
// but leaves $(location TOOL) unknown. The body-less declaration needs the
// package's empty .s file to compile.
//
//go:linkname registerGenruleBuildComponents android/soong/genrule.registerGenruleBuildComponents
func registerGenruleBuildComponents(ctx android.RegistrationContext)

type checker struct {
	root       string
	cmakeBuild string
	verbose    bool
	failures   []string
	// The test build's output folder and device, to tell install paths.
	buildDir   string
	deviceName string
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
	c.buildDir, c.deviceName = buildDir, config.DeviceName()

	ctx := cc.CreateTestContext()
	// The product build's module types: genrule with the mutator that adds
	// the dependencies of its tools (registered together, by an unexported
	// function: see below), prebuilt_etc, and prebuilt_etc_xml, which a
	// product may install the checked file with to validate it too.
	registerGenruleBuildComponents(ctx)
	etc.RegisterPrebuiltEtcBuildComponents(ctx)
	ctx.RegisterModuleType("prebuilt_etc_xml", xml.PrebuiltEtcXmlFactory)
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
	for _, name := range fuzzerNames {
		c.checkFuzzer(ctx, name)
	}
	c.checkProductSettings(ctx, treeModules)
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

// A fuzzer, as the platform's fuzzing infrastructure takes it: a fuzzer
// variant for the device, linked, with its seed corpus (each file of which
// the file check above requires to exist).
func (c *checker) checkFuzzer(ctx *android.TestContext, fuzzerName string) {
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

// The product settings file reaches the device only through the checker: the
// sample product installs it at odm/etc/krt/product_settings.xml, and what it
// installs there (and what any other module of the tree installs there) is the
// output of a genrule that runs the host zelt-settings-check on the source
// file and writes that output only once the check has passed. A file the
// library would misread then fails the build.
func (c *checker) checkProductSettings(ctx *android.TestContext, modules map[string]string) {
	installers := map[string]android.BuildParams{}
	var sampleInstalls []string
	for _, name := range sortedKeys(modules) {
		for _, variant := range sortedVariants(ctx, name) {
			for _, p := range ctx.ModuleForTests(name, variant).Module().BuildParamsForTests() {
				where := c.onDevice(p.Output)
				if where == settingsOnDevice {
					installers[name+" "+variant] = p
				}
				if where != "" && name == sampleSettings {
					sampleInstalls = append(sampleInstalls, where)
				}
			}
		}
	}
	if _, ok := modules[sampleSettings]; !ok {
		c.fail("%s: no such module in the tree (the sample product, %s)", sampleSettings, sampleBp)
	} else if !contains(sampleInstalls, settingsOnDevice) {
		c.fail("%s (%s): installs %v, want %s (prebuilt_etc with device_specific: true, sub_dir: \"krt\", filename: \"product_settings.xml\")",
			sampleSettings, modules[sampleSettings], sampleInstalls, settingsOnDevice)
	}
	var keys []string
	for k := range installers {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	for _, k := range keys {
		nameVariant := strings.SplitN(k, " ", 2)
		c.checkInstalledThroughChecker(ctx, nameVariant[0], nameVariant[1], installers[k], modules)
	}
}

// checkInstalledThroughChecker follows the installed file back through the
// installing module's own copies to what it takes from elsewhere, which must
// be the output of a genrule that checks it.
func (c *checker) checkInstalledThroughChecker(ctx *android.TestContext, name, variant string, install android.BuildParams,
	modules map[string]string) {
	where := fmt.Sprintf("%s (%s)", name, modules[name])
	params := ctx.ModuleForTests(name, variant).Module().BuildParamsForTests()
	src := install.Input
	for steps := 0; src != nil && steps < len(params); steps++ {
		var from android.Path
		for _, p := range params {
			if p.Output != nil && p.Output.String() == src.String() {
				from = p.Input
			}
		}
		if from == nil {
			break
		}
		src = from
	}
	if src == nil {
		c.fail("%s: installs %s from no file", where, settingsOnDevice)
		return
	}
	if sp, ok := src.(android.SourcePath); ok {
		c.fail("%s: installs %s as it is, unchecked: install the output of a genrule that runs the host %s on it (src: \":GENRULE\")",
			where, sp.String(), hostToolName)
		return
	}
	stepName, stepVariant, step := c.producer(ctx, modules, src)
	if stepName == "" {
		c.fail("%s: installs %s, which no module of the tree makes", where, c.rel(src.String()))
		return
	}
	stepModule := ctx.ModuleForTests(stepName, stepVariant).Module()
	if _, ok := stepModule.(*genrule.Module); !ok {
		c.fail("%s: installs %s, made by %s, a %T, not a genrule that runs the host %s", where, c.rel(src.String()), stepName, stepModule, hostToolName)
		return
	}
	c.checkSettingsStep(ctx, stepName, stepModule, step, modules)
	if c.verbose {
		fmt.Printf("soong-check: %s %s: installs %s, the output of %s\n", name, variant, settingsOnDevice, stepName)
	}
}

// producer: the module of the tree, its variant and the build step that
// writes the file.
func (c *checker) producer(ctx *android.TestContext, modules map[string]string, file android.Path) (string, string, android.TestingBuildParams) {
	for _, name := range sortedKeys(modules) {
		for _, variant := range sortedVariants(ctx, name) {
			m := ctx.ModuleForTests(name, variant)
			for _, p := range m.Module().BuildParamsForTests() {
				outs := append(append(android.WritablePaths{p.Output}, p.Outputs...), p.ImplicitOutputs...)
				for _, o := range outs {
					if o != nil && o.String() == file.String() {
						return name, variant, m.Output(file.String())
					}
				}
			}
		}
	}
	return "", "", android.TestingBuildParams{}
}

// checkSettingsStep: the genrule runs the host variant of the checker (its
// tools: dependency, the program an input of the step) on its source files,
// and its command writes the output only after the check has passed.
func (c *checker) checkSettingsStep(ctx *android.TestContext, name string, m android.Module, step android.TestingBuildParams,
	modules map[string]string) {
	where := fmt.Sprintf("%s (%s)", name, modules[name])
	// tools: depends on the variant for the build machine; the snapshot's
	// genrule takes the program its host variant installs.
	toolVariant := ""
	ctx.VisitDirectDeps(m, func(d blueprint.Module) {
		if ctx.ModuleName(d) == hostToolName {
			toolVariant = ctx.ModuleSubDir(d)
		}
	})
	switch toolVariant {
	case hostVariant:
	case "":
		c.fail("%s: does not list %s in tools:", where, hostToolName)
	default:
		c.fail("%s: depends on %s %s, want its host variant %s", where, hostToolName, toolVariant, hostVariant)
	}
	toolPath := ""
	if tool, ok := ctx.ModuleForTests(hostToolName, hostVariant).Module().(android.HostToolProvider); ok && tool.HostToolPath().Valid() {
		toolPath = tool.HostToolPath().Path().String()
	}
	if want := hostBinDir + "/" + hostToolName; c.rel(toolPath) != want {
		c.fail("%s: the host %s is installed as %q, not %s", where, hostToolName, c.rel(toolPath), want)
		return
	}
	if !containsPath(step.Implicits, toolPath) {
		c.fail("%s: the host %s (%s) is not an input of the step", where, hostToolName, c.rel(toolPath))
	}

	var checked []string
	for _, in := range append(android.Paths{step.Input}, step.Inputs...) {
		if in == nil {
			continue
		}
		if sp, ok := in.(android.SourcePath); ok {
			checked = append(checked, sp.String())
		} else {
			c.fail("%s: checks %s, not a source file of the tree", where, c.rel(in.String()))
		}
	}
	if len(checked) == 0 {
		c.fail("%s: has no source file to check (srcs:)", where)
	}

	cmd, err := sandboxedCommand(step.RuleParams.Command)
	if err != nil {
		c.fail("%s: %v", where, err)
		return
	}
	for _, problem := range commandProblems(cmd, toolPath) {
		c.fail("%s: %s (cmd: %s)", where, problem, strings.ReplaceAll(cmd, c.buildDir+"/", ""))
	}
	if c.verbose {
		fmt.Printf("soong-check: %s: runs %s (from tools:, variant %s; an input of the step) on %s: %s\n", name, c.rel(toolPath), toolVariant,
			strings.Join(checked, " "), strings.ReplaceAll(cmd, c.buildDir+"/", ""))
	}
}

// sandboxedCommand: the genrule's own command, out of the snapshot's sandbox
// wrapper (rm -rf GENDIR && $sboxCmd ... -c 'COMMAND' $allouts).
func sandboxedCommand(rule string) (string, error) {
	i := strings.Index(rule, " -c ")
	if !strings.Contains(rule, "$sboxCmd") || i < 0 {
		return "", fmt.Errorf("no sandboxed command in the step's rule %q", rule)
	}
	words, err := shellTokens(rule[i+len(" -c "):])
	if err != nil || len(words) == 0 || words[0].op {
		return "", fmt.Errorf("cannot read the command of the step's rule %q", rule)
	}
	return words[0].text, nil
}

// A shell word or operator; redirections are left out with their targets,
// whose text is kept in the command's words.
type token struct {
	op   bool
	text string
}

// shellTokens splits a command line as the shell does, far enough to tell
// the commands and how they are joined: quotes and backslashes, the
// operators made of & | ; < > ( ) and newline. A redirection (an operator
// with < or >, its file-descriptor number and its target) becomes one word
// "REDIRECT TARGET", so that a target naming the output still counts.
func shellTokens(s string) ([]token, error) {
	var tokens []token
	var word strings.Builder
	inWord := false
	redirect := ""
	flush := func() {
		if !inWord {
			return
		}
		if redirect != "" {
			tokens = append(tokens, token{text: redirect + " " + word.String()})
			redirect = ""
		} else {
			tokens = append(tokens, token{text: word.String()})
		}
		word.Reset()
		inWord = false
	}
	for i := 0; i < len(s); i++ {
		ch := s[i]
		switch {
		case ch == ' ' || ch == '\t':
			flush()
		case ch == '\'' || ch == '"':
			// A quoted run is taken whole, to the same quote.
			j := strings.IndexByte(s[i+1:], ch)
			if j < 0 {
				return nil, fmt.Errorf("unterminated quote in %q", s)
			}
			word.WriteString(s[i+1 : i+1+j])
			inWord = true
			i += j + 1
		case ch == '\\' && i+1 < len(s):
			i++
			word.WriteByte(s[i])
			inWord = true
		case strings.IndexByte("&|;<>()\n", ch) >= 0:
			j := i
			for j < len(s) && strings.IndexByte("&|;<>()\n", s[j]) >= 0 {
				j++
			}
			op := s[i:j]
			if strings.ContainsAny(op, "<>") {
				// 2>&1: the number before the operator is its descriptor.
				if inWord && redirect == "" && strings.Trim(word.String(), "0123456789") == "" {
					word.Reset()
					inWord = false
				}
				flush()
				redirect = op
			} else {
				flush()
				tokens = append(tokens, token{op: true, text: op})
			}
			i = j - 1
		default:
			word.WriteByte(ch)
			inWord = true
		}
	}
	flush()
	if redirect != "" {
		return nil, fmt.Errorf("a redirection without a target in %q", s)
	}
	return tokens, nil
}

// commandProblems: what keeps a genrule's command from stopping on a
// finding, or from installing the file it checked. Its commands must be
// joined by && alone, one of them must run the host checker (toolPath) on
// $(in), nothing may write the output ($(out), $(genDir)) before it, and a
// later one must copy $(in) to the output.
func commandProblems(cmd, toolPath string) []string {
	tokens, err := shellTokens(cmd)
	if err != nil {
		return []string{err.Error()}
	}
	var problems []string
	var commands [][]string
	current := []string{}
	joins := map[string]bool{}
	for _, t := range tokens {
		if !t.op {
			current = append(current, t.text)
			continue
		}
		if t.text != "&&" && !joins[t.text] {
			joins[t.text] = true
			problems = append(problems, fmt.Sprintf("joins commands with %q: only && stops the step when the check fails", t.text))
		}
		commands = append(commands, current)
		current = []string{}
	}
	commands = append(commands, current)

	writesOutput := func(words []string) bool {
		for _, w := range words {
			if strings.Contains(w, "__SBOX_OUT_FILES__") || strings.Contains(w, "__SBOX_OUT_DIR__") {
				return true
			}
		}
		return false
	}
	check := -1
	for i, words := range commands {
		if len(words) > 0 && words[0] == toolPath {
			check = i
			break
		}
	}
	if check < 0 {
		return append(problems, fmt.Sprintf("does not run the host %s ($(location %s), %s/%s)", hostToolName, hostToolName, hostBinDir, hostToolName))
	}
	if !contains(commands[check][1:], "${in}") {
		problems = append(problems, "does not pass the source file ($(in)) to the checker")
	}
	copied := false
	for i, words := range commands {
		if writesOutput(words) && i <= check {
			problems = append(problems, "writes the output before the check has passed")
		}
		// cp [OPTION...] ${in} OUT: what is installed is the file checked.
		var operands []string
		for _, w := range words {
			if !strings.HasPrefix(w, "-") {
				operands = append(operands, w)
			}
		}
		if i > check && len(operands) == 3 && operands[0] == "cp" && operands[1] == "${in}" && writesOutput(operands[2:]) {
			copied = true
		}
	}
	if !copied {
		problems = append(problems, "does not copy $(in) to $(out) after the check: the file installed must be the file checked")
	}
	return problems
}

// onDevice: where a file the build writes lands on the device (its path
// below the device's product folder), or "" for a file of the build alone.
func (c *checker) onDevice(p android.WritablePath) string {
	if p == nil {
		return ""
	}
	rel, err := filepath.Rel(filepath.Join(c.buildDir, "target", "product", c.deviceName), p.String())
	if err != nil || strings.HasPrefix(rel, "..") {
		return ""
	}
	return filepath.ToSlash(rel)
}

// rel: a path of the test build's output folder, from the top of it.
func (c *checker) rel(p string) string {
	return strings.TrimPrefix(p, c.buildDir+"/")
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
