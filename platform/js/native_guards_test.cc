// The guards in front of built-ins that work long without an interrupt:
// refused before the work starts past their limits, and otherwise the
// built-in exactly.
#include "platform/js/native_guards.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/js/test_outcome.h"

namespace velmora::js {
namespace {

using testing::Outcome;

// A script, and what it comes to in a fresh call.
struct Case {
  // Each script leaves its answer in a global `var result`. Large inputs are built inside the
  // script with `repeat`, so the source itself stays short.
  std::string source;
  // Text containing "Error" is taken as the start of an error, and other text as the whole result.
  // The beginning of a message is enough, such as "SyntaxError" alone.
  std::string outcome;  // the result, or the start of the error after the place
};

// Runs the cases in order, each through its own Outcome call, and goes on after a mismatch because
// the checks are EXPECTs. One run therefore reports each case that differs.
void ExpectOutcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the script in a failure message, since the cases share the two checks below. The cut
    // at 160 characters keeps that message readable.
    SCOPED_TRACE(c.source.substr(0, 160));
    std::string outcome = Outcome(c.source);
    // The expected text picks the check, so a script whose correct result contained the word
    // "Error" could not be listed as a plain result here.
    if (c.outcome.find("Error") == std::string::npos) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      // The leading ": " ties the match to the point where the place ends and the error begins.
      // Whatever follows the expected text is free to differ, which lets a case leave out the
      // sizes in a message.
      EXPECT_NE(outcome.find(": " + c.outcome), std::string::npos) << outcome;
    }
  }
}

// Pairs inputs at the limit with inputs one past it, so a guard that was off by one in either
// direction would fail a case.
TEST(NativeGuards, JsonParseBeyondItsLimitsIsRefusedAndWithinThemUnchanged) {
  // 512 brackets must still parse. The expected length is 1 because the outermost array holds a
  // single element, however deep that element goes.
  const std::string deepest = std::to_string(kMaxJsonNesting);
  // 513 levels, the smallest nesting that is refused. The message names the limit of 512 and not
  // the depth found.
  const std::string deeper = std::to_string(kMaxJsonNesting + 1);
  // 1048576 spaces followed by '1' make a text of 1048577 characters, one over the limit. It has
  // no brackets, so only the length check can refuse it.
  const std::string longest = std::to_string(kMaxJsonText);
  // The argument is converted to text before it is judged: null parses as "null", an object
  // through its toString, and undefined becomes text that the parser itself rejects with a
  // SyntaxError. Objects count as nesting just as arrays do, which the case with 600 levels of
  // `{"a":` shows. Listing the global's names before the first use of JSON must not leave an
  // unguarded parse behind.
  ExpectOutcomes({
      {"var result = JSON.parse('[1, {\"a\": \"b\"}]')[1].a", "b"},
      {"var result = JSON.parse('[1, 2]', (k, v) => Array.isArray(v) ? v.length : v)", "2"},
      {"var result = [JSON.parse.name, JSON.parse.length].join()", "parse,2"},
      {"var d = Object.getOwnPropertyDescriptor(JSON, 'parse');"
       "var result = [d.writable, d.enumerable, d.configurable].join()",
       "true,false,true"},
      {"var result = JSON.parse(null)", "null"},
      {"var result = JSON.parse({ toString() { return '7'; } })", "7"},
      // Brackets inside strings are not nesting.
      {"var result = JSON.parse('\"' + '['.repeat(1000) + '\"').length", "1000"},
      {"var result = JSON.parse('['.repeat(" + deepest + ") + ']'.repeat(" + deepest + ")).length",
       "1"},
      {"var result = JSON.parse('['.repeat(" + deeper + ") + ']'.repeat(" + deeper + "))",
       "RangeError: JSON.parse: text nested deeper than the limit of " + deepest + " levels"},
      {"var result = JSON.parse(' '.repeat(" + longest + ") + '1')",
       "RangeError: JSON.parse: text of " + std::to_string(kMaxJsonText + 1) +
           " characters is over the limit of " + longest},
      // However the script reaches it.
      {"var result = globalThis['JS' + 'ON'].parse('['.repeat(600) + ']'.repeat(600))",
       "RangeError: JSON.parse: text nested"},
      {"Object.getOwnPropertyNames(globalThis);"
       "var result = JSON.parse('{\"a\":'.repeat(600) + '1' + '}'.repeat(600))",
       "RangeError: JSON.parse: text nested"},
      {"var result = JSON.parse(undefined)", "SyntaxError"},
  });
}

// Uses far below the limits behave as the built-ins do, whichever way the
// script reaches them.
TEST(NativeGuards, GuardedClassesBehaveAsTheBuiltInsBelowTheLimits) {
  // The counter case pins single conversion: lastIndexOf converts its text and its pattern, split
  // and match convert one pattern each, so n ends at 4. A guard that converted for itself and then
  // passed the original object on would count more. The last group also shows that writing a big
  // integer out is not held to the digit limit for reading one: 2 to the 100000th in radix 32 is
  // 100000 / 5 + 1 = 20001 digits.
  ExpectOutcomes({
      // Searches.
      {"var result = ['abcabc'.indexOf('ca'), 'abcabc'.lastIndexOf('bc'), 'abc'.includes('bd'),"
       "'abc'.indexOf('c', 1), 'abc'.indexOf(), 'undefined!'.indexOf()].join()",
       "2,4,false,2,-1,0"},
      {"var result = ['a,b,,c'.split(',').length, 'abc'.split('').join('-'),"
       "'abc'.split(undefined).length, 'a1b2'.split(/\\d/).join('|')].join()",
       "4,a-b-c,1,a|b|"},
      {"var result = ['aXbX'.replace('X', '$&$&'), 'aXbX'.replaceAll('X', (m, i) => i),"
       "'aXbX'.replace(/x/gi, '-'), 'aaa'.replaceAll(/a/g, 'b')].join()",
       "aXXbX,a1b3,a-b-,bbb"},
      {"var result = ['abcb'.match('b.').index, 'abcb'.search('c'), "
       "[...'abab'.matchAll('b')].length,"
       "'x'.match(undefined)[0].length, 'a.b'.search('.')].join()",
       "1,2,2,0,0"},
      {"var result = 'a1b'.replaceAll(/\\d/, '')", "TypeError"},
      {"var result = 'abc'.includes(/b/)", "TypeError"},
      {"var result = String.prototype.indexOf.call(null, 'a')", "TypeError"},
      {"var result = 'a'.indexOf(Symbol())", "TypeError"},
      // Objects converted once, as the built-in would.
      {"var n = 0; var o = { toString() { n++; return 'bc'; } };"
       "var t = { toString() { n++; return 'abcbc'; } };"
       "var result = [String.prototype.lastIndexOf.call(t, o), 'xbcx'.split(o).length,"
       "'abc'.match(o).index, n].join()",
       "3,2,1,4"},
      {"var result = 'abc'.split({ [Symbol.split](s, l) { return 'own ' + s; } })", "own abc"},
      {"var result = ['indexOf', 'lastIndexOf', 'includes', 'split', 'replace', 'replaceAll',"
       "'match', 'matchAll', 'search'].map(n => n + '/' + String.prototype[n].name + '/' +"
       "String.prototype[n].length).join()",
       "indexOf/indexOf/1,lastIndexOf/lastIndexOf/1,includes/includes/1,split/split/2,"
       "replace/replace/2,replaceAll/replaceAll/2,match/match/1,matchAll/matchAll/1,"
       "search/search/1"},
      // Regular expressions.
      {"var result = [/x/.constructor === RegExp, RegExp.prototype.constructor === RegExp,"
       "RegExp.name, RegExp.length, new RegExp('a', 'gi').flags, RegExp('b', 'y').sticky,"
       "Object.getPrototypeOf(new RegExp('a')) === RegExp.prototype].join()",
       "true,true,RegExp,2,gi,true,true"},
      {"var r = /a/g; var result = [RegExp(r) === r, new RegExp(r) === r, RegExp(r, 'i') === r,"
       "new RegExp(r).source, RegExp(r, 'm').flags, new RegExp().source].join()",
       "true,false,false,a,m,(?:)"},
      {"class R extends RegExp { exec(s) { return super.exec(s); } }"
       "var r = new R('b+', 'g'); var result = [r instanceof R, r instanceof RegExp,"
       "r.test('abb'), 'abbcb'.replace(r, '-'), Reflect.construct(RegExp, ['c'], R) instanceof R"
       "].join()",
       "true,true,true,a-c-,true"},
      {"var result = new RegExp({ [Symbol.match]: true, source: 'q+', flags: 'g' }).flags"
       " + new RegExp({ toString() { return 'z' } }).source",
       "gz"},
      {"RegExp.prototype.compile.call(/x/, 'b(c)', 'g'); 'abc'.match(/(b)/); var one = RegExp.$1;"
       "var r = /x/; r.compile('y+'); var result = [r.source, r.test('yy'), one,"
       "RegExp.prototype.compile.length].join()",
       "y+,true,b,2"},
      {"var result = new RegExp('(a')", "SyntaxError"},
      // Big integers.
      {"var result = [BigInt('123'), BigInt(' 0x1f '), BigInt(7), BigInt(true),"
       "BigInt({ valueOf() { return '12'; } }), BigInt.asIntN(8, '255'), BigInt.asUintN(8, -1n),"
       "0n.constructor === BigInt, BigInt.name, BigInt.length].join()",
       "123,31,7,1,12,-1,255,true,BigInt,1"},
      {"var result = [(255n).toString(16), (-10n).toString(), Object(5n).toString(2),"
       "(2n ** 2000n).toString(36).length, (2n ** 100000n).toString(32).length,"
       "BigInt.prototype.toString.length, (12n).toLocaleString('en')].join()",
       "ff,-10,101,387,20001,0,12"},
      {"var result = new BigInt(1)", "TypeError"},
      {"var result = BigInt('1.5')", "SyntaxError"},
  });
}

// Past their limits the guards refuse, before the work starts, however the
// script reaches the built-in.
TEST(NativeGuards, GuardedClassesRefuseBeforeTheWork) {
  // 4194304 characters, which is 1/64 of kMaxSearchWork. A pattern of up to 64 characters
  // therefore stays within the budget, while the 101 characters that the split case gets from
  // toString exceed it.
  const std::string text = "var t = 'a'.repeat(1 << 22); ";
  // 100001 characters against that text come to about 1560 times the budget. The final 'b' occurs
  // nowhere in the text, so the search would have no early match to end it.
  const std::string long_pattern = "var p = 'a'.repeat(100000) + 'b'; ";
  // 4 characters × 1025 repeats = 4100, just over the limit of 4096. The pattern is valid, so a
  // SyntaxError cannot stand in for the refusal.
  const std::string groups = "var p = '(a)?'.repeat(1025); ";
  // 20001 digits, one over the limit. The cases at the edge show what counts: spaces around 20000
  // digits are ignored and pass, while a radix prefix is counted, so '0x' with 19998 digits passes
  // at 20000 and '0b' with 20000 digits is refused at 20002.
  const std::string digits = "var d = '9'.repeat(" + std::to_string(kMaxBigIntDigits + 1) + "); ";
  // The cases append the method's name, which checks that the error names the built-in the script
  // called and not a shared helper.
  const std::string search_error = "RangeError: String.prototype.";
  // The two 'xy' cases meet at the search limit. A two-character pattern counts as 16, so 16777216
  // characters cost exactly 268435456 and are searched, giving -1, while one character more costs
  // 268435472 and is refused. The RegExp cases repeat one pattern through a call, a construction,
  // a literal's constructor, Reflect.construct and a subclass, because each is a separate way to
  // the same class.
  ExpectOutcomes({
      {text + long_pattern + "var result = t.indexOf(p)",
       "RangeError: String.prototype.indexOf: searching a text of 4194304 characters for a "
       "pattern of 100001 is over the limit of " +
           std::to_string(kMaxSearchWork)},
      {text + long_pattern + "var result = t.lastIndexOf(p)", search_error + "lastIndexOf"},
      {text + long_pattern + "var result = t.includes(p)", search_error + "includes"},
      {text + long_pattern + "var result = t.split(p)", search_error + "split"},
      {text + long_pattern + "var result = t.replace(p, '')", search_error + "replace"},
      {text + long_pattern + "var result = t.replaceAll(p, '')", search_error + "replaceAll"},
      {text + long_pattern + "var result = ''.constructor.prototype.indexOf.call(t, p)",
       search_error + "indexOf"},
      {text + "var result = t.split({ toString() { return 'a'.repeat(100) + 'b'; } })",
       search_error + "split"},
      {"var result = 'x'.repeat(" + std::to_string(kMaxSearchWork / kMinCountedPattern + 1) +
           ").indexOf('xy')",
       search_error + "indexOf"},
      // Just under: a short pattern on a text a sixteenth of the budget.
      {"var result = 'x'.repeat(" + std::to_string(kMaxSearchWork / kMinCountedPattern) +
           ").indexOf('xy')",
       "-1"},
      {groups + "var result = new RegExp(p)",
       "RangeError: RegExp: pattern of 4100 characters is over the limit of 4096"},
      {groups + "var result = RegExp(p)", "RangeError: RegExp: pattern of 4100"},
      {groups + "var result = /x/.constructor(p)", "RangeError: RegExp: pattern"},
      {groups + "var result = Reflect.construct(RegExp, [p])", "RangeError: RegExp: pattern"},
      {groups + "class R extends RegExp {} var result = new R(p)", "RangeError: RegExp: pattern"},
      {groups + "var result = /x/.compile(p)", "RangeError: RegExp.prototype.compile: pattern"},
      {groups + "var result = 'a'.match(p)", "RangeError: String.prototype.match: pattern"},
      {groups + "var result = 'a'.matchAll(p)", "RangeError: String.prototype.matchAll: pattern"},
      {groups + "var result = 'a'.search(p)", "RangeError: String.prototype.search: pattern"},
      {groups + "var result = new RegExp({ [Symbol.match]: true, source: p })",
       "RangeError: RegExp: pattern"},
      {"var result = new RegExp('a'.repeat(" + std::to_string(kMaxRegExpSource) +
           ")).source.length",
       std::to_string(kMaxRegExpSource)},
      {digits + "var result = BigInt(d)",
       "RangeError: BigInt: text of " + std::to_string(kMaxBigIntDigits + 1) +
           " digits is over the limit of " + std::to_string(kMaxBigIntDigits)},
      {digits + "var result = 0n.constructor(d)", "RangeError: BigInt: text"},
      {digits + "var result = BigInt({ valueOf() { return d; } })", "RangeError: BigInt: text"},
      {digits + "var result = BigInt.asIntN(64, d)", "RangeError: BigInt.asIntN: text"},
      {digits + "var result = BigInt.asUintN(64, d)", "RangeError: BigInt.asUintN: text"},
      {"var result = BigInt(' ' + '9'.repeat(" + std::to_string(kMaxBigIntDigits) +
           ") + ' ') % 10n",
       "9"},
      {"var result = BigInt('0x' + 'f'.repeat(" + std::to_string(kMaxBigIntDigits - 2) + ")) > 0n",
       "true"},
      {"var result = BigInt('0b' + '1'.repeat(" + std::to_string(kMaxBigIntDigits) + "))",
       "RangeError: BigInt: text of " + std::to_string(kMaxBigIntDigits + 2) + " digits"},
  });
}

}  // namespace
}  // namespace velmora::js
