// Imports that no dependency map declares.
#include <algorithm>

#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Builds the complete expected message, so a case passes only when the count, the names and the
// wording all match. The count is passed apart from the list because the two can differ: twenty
// undeclared imports give a count of 20 but name fifteen modules.
std::string undeclared(int count, const std::string& list) {
    return "DEPS_UNDECLARED: " + std::to_string(count) + " imported module(s) are not declared in dependencies: " +
           list +
           ". Declare each as an owner-qualified dependency (<owner>/<slug>) or remove the import. (Relative paths and "
           "built-ins are ignored; globally-provided modules may be false positives.)";
}

TEST(LintDeps, DepsUndeclared) {
    std::string twenty;
    // The end value 'a' + 20 is 'u' and is not reached, so the source imports moda to modt, one
    // per line.
    for (char c = 'a'; c < 'a' + 20; ++c) twenty += "import mod" + std::string(1, c) + "\n";
    // The first fifteen of the twenty names in byte order. The other five, modp to modt, show up
    // only in the count.
    const std::string fifteen = "moda, modb, modc, modd, mode, modf, modg, modh, modi, modj, modk, modl, modm, modn, modo";
    // Each case gives a description, the files, the manifest and the findings. In the size cases
    // "import numpy\n" takes 13 bytes, so 1048576 - 13 filler bytes make a file of exactly 1 MiB.
    // That file is still scanned, and one more byte makes the scan skip it without a finding. In
    // the scoped case '@bare' has no slash after the scope and is not counted, hence 2 and not 3.
    expect_family("deps_undeclared", {
        {"from before import, sorted",
         {{"main.py", "import requests\nfrom yaml import safe_load\n"}}, Json::object(), {warning(undeclared(2, "requests, yaml"))}},
        {"built-ins, relative, node: prefix",
         {{"a.py", "import os.path\nfrom collections import OrderedDict\nimport json\nfrom . import x\n"},
          {"b.ts", "import fs from 'fs';\nconst u = require('./util');\nconst f = require(\"node:fs\");\nrequire('json')\n"}},
         Json::object(), {}},
        {"scoped, declared by last segment", {{"a.js", "import w from '@acme/widgets/sub';"}},
         {{"dependencies", {{"someone/widgets", "^1"}}}}, {}},
        {"scoped, undeclared", {{"a.js", "import w from '@acme/widgets/sub';\nimport t from '@types/node';\nimport '@bare';"}},
         Json::object(), {warning(undeclared(2, "@acme/widgets, @types/node"))}},
        {"first spelling kept", {{"a.js", "require('Lodash/fp')"}, {"b.js", "require('lodash')"}}, Json::object(),
         {warning(undeclared(1, "Lodash"))}},
        {"declared with owner, single letter, non-object map",
         {{"a.mjs", "import a from 'left-pad'; require('x')"}},
         {{"devDependencies", {{"Someone/Left-Pad", "1"}}}, {"dependencies", "left-pad"}}, {}},
        {"count uncapped, fifteen listed", {{"m.py", twenty}}, Json::object(), {warning(undeclared(20, fifteen))}},
        {"upper-case ending scanned", {{"FOO.PY", "import numpy"}}, Json::object(), {warning(undeclared(1, "numpy"))}},
        {"exactly 1 MiB scanned", {{"a.py", "import numpy\n" + std::string(1048576 - 13, '#')}}, Json::object(),
         {warning(undeclared(1, "numpy"))}},
        {"one byte more skipped", {{"a.py", "import numpy\n" + std::string(1048577 - 13, '#')}}, Json::object(), {}},
        {"invalid UTF-8 skipped", {{"a.py", "import numpy\n\xff"}}, Json::object(), {}},
        // "^" is a line start: after one match the search goes on in the same text, not a new one.
        {"a second import on the same line is no import", {{"a.py", "import requests import numpy\n"}},
         Json::object(), {warning(undeclared(1, "requests"))}},
        {"byte order: upper case before lower, ASCII before the rest",
         {{"a.js", "require('zeta'); require('\xc3\xa9t\xc3\xa9'); require('Yaml'); require('abd')"}},
         Json::object(), {warning(undeclared(4, "Yaml, abd, zeta, \xc3\xa9t\xc3\xa9"))}},
        {"a scope named like a built-in is exempt", {{"a.js", "require('@crypto/x'); require('@Events/y')"}},
         Json::object(), {}},
    });
}

// Sources shaped to make a backtracking matcher overflow its stack or take
// quadratic time; the scan must end with the plain answer.
TEST(LintDeps, StressSources) {
    std::string many;
    std::vector<std::string> names;
    for (int i = 0; i < 60000; ++i) {
        names.push_back("m" + std::to_string(i));
        many += "import " + names.back() + "\n";
    }
    // The message lists names in byte order, not in numeric order, so the expected names need the
    // same sort.
    std::sort(names.begin(), names.end());
    std::string listed;
    // After the sort the first fifteen are m0, m1, m10, m100, m1000 and then m10000 to m10009.
    for (int i = 0; i < 15; ++i) listed += (i ? ", " : "") + names[i];
    std::string unterminated(1000000, 'a');
    // The quote opened here is never closed. With these 9 bytes the text has 1000009, still below
    // 1 MiB, so it is really scanned and not skipped for its size.
    unterminated.insert(0, "require('");
    std::string blank_lines(1000000, '\n');
    // The import is indented and sits on the last line without a newline, and must still be found
    // after all the blank lines.
    blank_lines += "   from numpy import x";
    expect_family("deps_undeclared", {
        {"sixty thousand imports", {{"many.py", many}}, Json::object(), {warning(undeclared(60000, listed))}},
        {"an unterminated specifier a megabyte long", {{"a.js", unterminated}}, Json::object(), {}},
        {"a megabyte of blank lines before the import",
         {{"a.py", blank_lines}}, Json::object(),
         {warning(undeclared(1, "numpy"))}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
