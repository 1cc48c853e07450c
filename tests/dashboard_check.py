#!/usr/bin/env python3
"""Checks a Grafana dashboard's Prometheus queries against what lreputil writes.

    dashboard_check.py DASHBOARD METRICS

Every query of the dashboard (each panel's target, and each template variable's
label_values()) must parse, as promtool sees it when it checks a recording rule, and
name only metrics that METRICS (the output of `lreputil metrics`) declares, or
node_exporter's own node_textfile_* series. Exit 0 when all do; else 1, each query
that does not named on standard error.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Grafana's interval variables, given a duration so that promtool sees a query.
GRAFANA_INTERVAL = re.compile(r"\$__\w*interval|\$__range")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'|`[^`]*`')
LABEL_LIST = re.compile(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)")
SELECTOR_OR_RANGE = re.compile(r"\{[^}]*\}|\[[^\]]*\]")
OFFSET = re.compile(r"\boffset\s+-?\w+")
IDENTIFIER = re.compile(r"(?<![\w:.])([A-Za-z_:][\w:]*)(\s*\()?")
KEYWORDS = {"and", "or", "unless", "bool", "by", "without", "on", "ignoring",
            "group_left", "group_right", "offset", "inf", "nan"}


def Queries(node):
    """Every PromQL query of a dashboard, in document order."""
    if isinstance(node, dict):
        if isinstance(node.get("expr"), str):
            yield node["expr"]
        query = node.get("query")
        text = query.get("query") if isinstance(query, dict) else query
        if node.get("type") == "query" and isinstance(text, str):
            match = re.fullmatch(r"\s*label_values\((.*?)(?:,\s*\w+)?\)\s*", text)
            if match:
                yield match.group(1)
        for value in node.values():
            yield from Queries(value)
    elif isinstance(node, list):
        for value in node:
            yield from Queries(value)


def MetricNames(query):
    """The metric names a query selects: what is left once strings, label matchers,
    ranges, grouping lists, functions and keywords are taken out."""
    text = OFFSET.sub(" ", SELECTOR_OR_RANGE.sub(" ", LABEL_LIST.sub(" ", STRING.sub(" ", query))))
    return {name for name, call in IDENTIFIER.findall(text) if not call and name not in KEYWORDS}


def DeclaredNames(metrics_file):
    with open(metrics_file, encoding="utf-8") as metrics:
        return {line.split()[2] for line in metrics if line.startswith("# TYPE ")}


def UnparsedQueries(queries):
    """promtool's complaint about the queries as recording rules, or ""."""
    rules = {"groups": [{"name": "dashboard", "rules": [
        {"record": f"dashboard:query_{number}", "expr": GRAFANA_INTERVAL.sub("5m", query)}
        for number, query in enumerate(queries)]}]}
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "dashboard.rules.yml")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(rules, out)  # JSON is YAML
        run = subprocess.run(["promtool", "check", "rules", path], capture_output=True, text=True)
    return "" if run.returncode == 0 else run.stdout + run.stderr


def main(dashboard_file, metrics_file):
    with open(dashboard_file, encoding="utf-8") as dashboard:
        queries = list(Queries(json.load(dashboard)))
    if not queries:
        print(f"{dashboard_file}: no query found", file=sys.stderr)
        return 1
    failed = False
    complaint = UnparsedQueries(queries)
    if complaint:
        print(f"{dashboard_file}: promtool refuses a query:\n{complaint}", file=sys.stderr)
        failed = True
    declared = DeclaredNames(metrics_file)
    for query in queries:
        unknown = sorted(name for name in MetricNames(query)
                         if name not in declared and not name.startswith("node_textfile_"))
        if unknown:
            print(f"{dashboard_file}: {query}: lreputil writes no {', '.join(unknown)}",
                  file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
