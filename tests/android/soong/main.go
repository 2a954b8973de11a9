// soong-check TREE: loads TREE/Android.bp into Soong's own cc and genrule
// module types, as a platform build's analysis does, and fails on what that
// analysis refuses: an unknown module type or property, a value of the wrong
// type, a dependency no module provides or one of the wrong kind, a flag
// Soong refuses in cflags, a genrule command naming a file it does not list.
// The platform's modules come from Soong's test stand-ins (cc.TestConfig)
// plus liblog below. Before Soong, every module that Android.bp names as a
// dependency and does not define itself must be one of aospModules, AOSP's
// own names: Soong's stand-ins take any name they define, a real tree only
// its own. Paths are not looked up, since Soong's test configuration takes
// missing files (check_android_bp.cmake compares the source lists), and
// nothing is compiled.
//
// Each probe below then adds one faulty module to Android.bp, which the
// check must refuse with the probe's message: a check that passes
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
	"github.com/google/blueprint/parser"
)

// Where the tree sits in the mock platform tree; the stand-ins make up the
// root Android.bp.
const treeDir = "vendor/cmdlink"

// The platform modules that Android.bp may depend on, under their AOSP
// names, and where AOSP defines each. A tree that holds this repository
// has exactly these; any other name is refused, even one that Soong's
// stand-ins define.
var aospModules = map[string]string{
	// cc_library, an LLNDK library (llndk: { symbol_file: "liblog.map.txt" }),
	// so vendor modules link it.
	"liblog": "system/logging/liblog/Android.bp",
	// The STL of stl: "libc++" and "libc++_static": cc_library and
	// cc_library_static, both vendor_available.
	"libc++":        "external/libcxx/Android.bp",
	"libc++_static": "external/libcxx/Android.bp",
}

// The properties whose values name other modules: the dependency lists
// and stl, which names the STL's module.
var dependencyProperties = map[string]bool{
	"shared_libs": true, "static_libs": true, "whole_static_libs": true, "header_libs": true,
	"runtime_libs": true, "required": true, "host_required": true, "target_required": true,
	"export_shared_lib_headers": true, "export_static_lib_headers": true,
	"export_header_lib_headers": true, "stl": true,
}

// The platform modules Android.bp uses beyond Soong's stand-ins, each a
// stand-in for AOSP's module of the name.
const standIns = `
cc_library {
    name: "liblog",
    no_libcrt: true,
    nocrt: true,
    stl: "none",
    system_shared_libs: [],
    vendor_available: true,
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
	// Names that AOSP lacks or keeps to others, and one a stand-in defines.
	{`cc_binary { name: "probe", srcs: ["p.cpp"], header_libs: ["libnlohmann_json"] }`,
		`depends on "libnlohmann_json", which is not an AOSP module`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], target: { android: { static_libs: ["libregex_re2"] } } }`,
		`depends on "libregex_re2", which is not an AOSP module`},
	{`cc_binary { name: "probe", srcs: ["p.cpp"], shared_libs: ["libprotobuf-cpp-lite"] }`,
		`depends on "libprotobuf-cpp-lite", which is not an AOSP module`},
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
	// Both checks' errors: a name may be refused by either or by both.
	nameErrs := checkDependencyNames(text)
	names, errs := analyseWithSoong(buildDir, text)
	if len(nameErrs) > 0 {
		return nil, append(nameErrs, errs...)
	}
	return names, errs
}

func analyseWithSoong(buildDir string, text []byte) ([]string, []error) {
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

// checkDependencyNames refuses every module that Android.bp names as a
// dependency, in any module or nested property, that is neither defined
// in Android.bp nor one of aospModules.
func checkDependencyNames(text []byte) []error {
	file, errs := parser.ParseAndEval(treeDir+"/Android.bp", strings.NewReader(string(text)), parser.NewScope(nil))
	if len(errs) > 0 {
		return errs
	}
	defined := map[string]bool{}
	type use struct{ module, name string }
	var uses []use
	var walk func(module string, properties []*parser.Property)
	walk = func(module string, properties []*parser.Property) {
		for _, p := range properties {
			switch value := p.Value.Eval().(type) {
			case *parser.Map:
				walk(module, value.Properties)
			case *parser.List:
				if dependencyProperties[p.Name] {
					for _, v := range value.Values {
						if s, ok := v.Eval().(*parser.String); ok {
							uses = append(uses, use{module, s.Value})
						}
					}
				}
			case *parser.String:
				if p.Name == "stl" && value.Value != "" && value.Value != "none" {
					uses = append(uses, use{module, value.Value})
				}
			}
		}
	}
	for _, def := range file.Defs {
		m, ok := def.(*parser.Module)
		if !ok {
			continue
		}
		name := m.Type
		if p, ok := m.GetProperty("name"); ok {
			if s, ok := p.Value.Eval().(*parser.String); ok {
				name = s.Value
				defined[name] = true
			}
		}
		walk(name, m.Properties)
	}
	for _, u := range uses {
		if !defined[u.name] && aospModules[u.name] == "" {
			errs = append(errs, fmt.Errorf("%s: module %q depends on %q, which is not an AOSP module "+
				"this check knows (aospModules in tests/android/soong/main.go)", treeDir+"/Android.bp", u.module, u.name))
		}
	}
	return errs
}

func mentions(errs []error, text string) bool {
	for _, e := range errs {
		if strings.Contains(e.Error(), text) {
			return true
		}
	}
	return false
}
