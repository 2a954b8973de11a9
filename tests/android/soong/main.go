// soong-check TREE: loads TREE/Android.bp into Soong's own cc and genrule
// module types, as a platform build's analysis does, and fails on what that
// analysis refuses: an unknown module type or property, a value of the wrong
// type, a dependency no module provides or one of the wrong kind, a flag
// Soong refuses in cflags, a genrule command naming a file it does not list.
// The platform's modules come from Soong's test stand-ins (cc.TestConfig)
// plus liblog, libnlohmann_json and libre2 below. Paths are not looked up, since
// Soong's test configuration takes missing files (check_android_bp.cmake
// compares the source lists), and nothing is compiled.
//
// Each probe below then adds one faulty module to Android.bp, which the
// analysis must refuse with the probe's message: a check that passes
// everything fails there.
package main

import (
	"fmt"
	"io/ioutil"
	"os"
	"path/filepath"
	"sort"
	"strings"

	"android/soong/android"
	"android/soong/cc"
	"android/soong/genrule"

	"github.com/google/blueprint"
)

// Where the tree sits in the mock platform tree; the stand-ins make up the
// root Android.bp.
const treeDir = "vendor/cmdlink"

// The platform modules Android.bp uses beyond Soong's stand-ins.
const standIns = `
cc_library {
    name: "liblog",
    no_libcrt: true,
    nocrt: true,
    stl: "none",
    system_shared_libs: [],
    export_include_dirs: ["include"],
}

cc_library_headers {
    name: "libnlohmann_json",
    export_include_dirs: ["include"],
}

cc_library {
    name: "libre2",
    stl: "none",
    export_include_dirs: ["include"],
}
`

type probe struct {
	module string // added to Android.bp
	error  string // part of the message the analysis must give
}

var probes = []probe{
	{`cc_binary { name: "probe", srcs: ["p.cpp"], rtti_enabled: false }`, `unrecognized property "rtti_enabled"`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], rtti: "no" }`, `can't assign string value to bool property "rtti"`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], shared_libs: ["libcmdlink_missing"] }`,
		`depends on undefined module "libcmdlink_missing"`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], shared_libs: ["libcmdlink_static"] }`, `missing variant`},
	{`cc_binary { name: "probe", defaults: ["cmdlink_tools_defaults"], srcs: ["p.cpp"], cflags: ["-Wall -Wextra"] }`,
		`not an allowed multi-word flag`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], cflags: ["-Iinclude"] }`, `use local_include_dirs`},
	{`cc_library_shared { name: "probe", srcs: ["p.cpp"], stl: "libstdc++" }`, `is not a supported STL`},
	{`genrule { name: "probe", srcs: ["a.txt"], out: ["b.txt"], cmd: "cp $(location c.txt) $(out)" }`,
		`unknown location label "c.txt"`},
	{`cc_binary { name: "cmdlink-send", srcs: ["p.cpp"] }`, `module "cmdlink-send" already defined`},
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: soong-check TREE")
		os.Exit(2)
	}
	os.Exit(run(os.Args[1]))
}

func run(tree string) int {
	text, err := ioutil.ReadFile(filepath.Join(tree, "Android.bp"))
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong-check:", err)
		return 1
	}
	buildDir, err := ioutil.TempDir("", "soong-check")
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong-check:", err)
		return 1
	}
	defer os.RemoveAll(buildDir)

	names, errs := analyse(buildDir, text)
	for _, e := range errs {
		fmt.Fprintln(os.Stderr, e)
	}
	if len(errs) > 0 {
		return 1
	}
	fmt.Printf("Soong's analysis takes Android.bp's %d modules: %s\n", len(names), strings.Join(names, ", "))

	failed := 0
	for _, p := range probes {
		_, errs := analyse(buildDir, append(append([]byte{}, text...), "\n"+p.module+"\n"...))
		if !mentions(errs, p.error) {
			fmt.Fprintf(os.Stderr, "soong-check: Android.bp with %s passed, expected %q; errors: %v\n",
				p.module, p.error, errs)
			failed++
		}
	}
	if failed > 0 {
		return 1
	}
	fmt.Printf("and refuses each of the %d faulty modules added to it\n", len(probes))
	return 0
}

// analyse runs Soong's analysis on Android.bp's text in the tree's place;
// it returns the names of the tree's modules, or the errors.
func analyse(buildDir string, text []byte) ([]string, []error) {
	config := cc.TestConfig(buildDir, android.Android, nil, standIns,
		map[string][]byte{treeDir + "/Android.bp": text})
	ctx := cc.CreateTestContext()
	// genrule without its mutator for tools:, which genrule keeps
	// unexported; a genrule with tools: would fail here.
	ctx.RegisterModuleType("genrule", genrule.GenRuleFactory)
	ctx.Register(config)
	if _, errs := ctx.ParseFileList(".", []string{"Android.bp", treeDir + "/Android.bp"}); len(errs) > 0 {
		return nil, errs
	}
	if _, errs := ctx.PrepareBuildActions(config); len(errs) > 0 {
		return nil, errs
	}
	seen := map[string]bool{}
	ctx.VisitAllModules(func(m blueprint.Module) {
		if filepath.Dir(ctx.BlueprintFile(m)) == treeDir {
			seen[ctx.ModuleName(m)] = true
		}
	})
	names := make([]string, 0, len(seen))
	for name := range seen {
		names = append(names, name)
	}
	sort.Strings(names)
	return names, nil
}

func mentions(errs []error, text string) bool {
	for _, e := range errs {
		if strings.Contains(e.Error(), text) {
			return true
		}
	}
	return false
}
