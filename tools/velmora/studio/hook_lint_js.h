// The script half of `hook check`: a scope analysis over the engine's own
// parse tree (Reflect.parse), run in the tool's own global, never in the
// designer's.  Kept apart from the C++ so each reads on its own.
#pragma once

namespace velmora::cli {

// Defines velmoraHookLint(source, hookNames) on the global.  It returns, as
// JSON text, {"hooks": [names the script binds as a global hook],
// "undeclared": [{"name", "line", "column"}]}: every read of a name that no
// enclosing scope declares, that no assignment makes a global, and that the
// global scope lacked when this script ran (its names are listed first, so
// the caller sets that global scope up as the runner does before).
inline constexpr const char* kHookLintScript = R"js(
(function () {
  "use strict";
  const realmNames = new Set(Object.getOwnPropertyNames(globalThis));

  function Scope(parent) {
    this.parent = parent;
    this.names = new Set(["arguments"]);
  }
  Scope.prototype.resolves = function (name) {
    for (let s = this; s; s = s.parent) if (s.names.has(name)) return s;
    return null;
  };

  const functionLike = new Set(["FunctionExpression", "ArrowFunctionExpression", "CallExpression",
      "Identifier", "MemberExpression", "ConditionalExpression", "LogicalExpression",
      "SequenceExpression", "AssignmentExpression", "NewExpression"]);

  globalThis.velmoraHookLint = function (source, hookNameList) {
    const hookNames = new Set(hookNameList.split(","));
    const top = new Scope(null);
    top.names.delete("arguments");
    const reads = [], assigns = [], hooks = new Set();

    function declare(pattern, scope) {
      if (!pattern) return;
      switch (pattern.type) {
        case "Identifier": scope.names.add(pattern.name); return;
        case "ObjectPattern":
          for (const p of pattern.properties) {
            if (p.type === "Property") {
              if (p.key.type === "ComputedName") visit(p.key, scope);
              declare(p.value, scope);
            } else {
              declare(p.argument || p.expression, scope);
            }
          }
          return;
        case "ArrayPattern": for (const e of pattern.elements) declare(e, scope); return;
        case "AssignmentExpression": case "AssignmentPattern":
          declare(pattern.left, scope); visit(pattern.right, scope); return;
        case "SpreadExpression": case "RestElement":
          declare(pattern.argument || pattern.expression, scope); return;
        default: visit(pattern, scope);
      }
    }

    function fn(node, scope, ownName) {
      const inner = new Scope(scope);
      if (node.type === "ArrowFunctionExpression") inner.names.delete("arguments");
      if (ownName && node.id) inner.names.add(node.id.name);
      for (const p of node.params || []) declare(p, inner);
      declare(node.rest, inner);
      visit(node.defaults, inner);
      visit(node.body, inner);
    }

    function assignTarget(left, scope) {
      if (left.type === "Identifier") {
        assigns.push({ name: left.name, scope });
      } else if (left.type === "MemberExpression") {
        const globalObject = (left.object.type === "ThisExpression" && scope === top) ||
            (left.object.type === "Identifier" && left.object.name === "globalThis");
        const name = left.computed ? left.property.type === "Literal" && left.property.value
                                   : left.property.name;
        if (globalObject && hookNames.has(name)) hooks.add(name);
        visit(left, scope);
      } else {
        declare(left, scope);  // destructuring assignment: targets and defaults
      }
    }

    function visit(node, scope) {
      if (!node || typeof node !== "object") return;
      if (Array.isArray(node)) { for (const n of node) visit(n, scope); return; }
      switch (node.type) {
        case "Identifier": reads.push({ node, scope }); return;
        case "Literal": case "ThisExpression": case "MetaProperty": return;
        case "VariableDeclaration":
          for (const d of node.declarations) {
            declare(d.id, scope);
            visit(d.init, scope);
            if (scope === top && d.id.type === "Identifier" && hookNames.has(d.id.name) &&
                d.init && functionLike.has(d.init.type)) hooks.add(d.id.name);
          }
          return;
        case "FunctionDeclaration":
          scope.names.add(node.id.name);
          if (scope === top && hookNames.has(node.id.name)) hooks.add(node.id.name);
          fn(node, scope, false);
          return;
        case "FunctionExpression": case "ArrowFunctionExpression": fn(node, scope, true); return;
        case "ClassStatement": case "ClassExpression": {
          if (node.id) scope.names.add(node.id.name);
          visit(node.superClass, scope);
          const inner = new Scope(scope);
          if (node.id) inner.names.add(node.id.name);
          for (const m of node.body || []) {
            if (m.name && m.name.type === "ComputedName") visit(m.name, scope);
            visit(m.body, inner);
            visit(m.init, inner);
          }
          return;
        }
        case "CatchClause": {
          const inner = new Scope(scope);
          inner.names.delete("arguments");
          declare(node.param, inner);
          visit(node.guard, inner);
          visit(node.body, inner);
          return;
        }
        case "MemberExpression":
          visit(node.object, scope);
          if (node.computed) visit(node.property, scope);
          return;
        case "ComputedName": visit(node.name, scope); return;
        case "Property":
          if (node.key.type === "ComputedName") visit(node.key, scope);
          visit(node.value, scope);
          return;
        case "LabeledStatement": visit(node.body, scope); return;
        case "BreakStatement": case "ContinueStatement": return;
        case "UnaryExpression":
          // typeof x is the way to test for a global that may be missing.
          if (node.operator === "typeof" && node.argument.type === "Identifier") return;
          visit(node.argument, scope);
          return;
        case "AssignmentExpression":
          if (node.operator !== "=") visit(node.left, scope);
          assignTarget(node.left, scope);
          visit(node.right, scope);
          return;
        case "ForInStatement": case "ForOfStatement":
          if (node.left.type === "VariableDeclaration") visit(node.left, scope);
          else assignTarget(node.left, scope);
          visit(node.right, scope);
          visit(node.body, scope);
          return;
        default:
          for (const key in node) if (key !== "loc" && key !== "type") visit(node[key], scope);
      }
    }

    visit(Reflect.parse(source).body, top);

    const implicit = new Set();
    for (const a of assigns) {
      const at = a.scope.resolves(a.name);
      if (!at) implicit.add(a.name);
      if ((!at || at === top) && hookNames.has(a.name)) hooks.add(a.name);
    }
    const undeclared = [];
    for (const r of reads) {
      const name = r.node.name;
      if (r.scope.resolves(name) || implicit.has(name) || realmNames.has(name)) continue;
      undeclared.push({ name, line: r.node.loc.start.line, column: r.node.loc.start.column });
    }
    return JSON.stringify({ hooks: [...hooks], undeclared, realm: [...realmNames] });
  };
})();
)js";

}  // namespace velmora::cli
