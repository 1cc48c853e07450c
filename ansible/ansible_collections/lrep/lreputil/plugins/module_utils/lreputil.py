# -*- coding: utf-8 -*-
# Running lreputil for the collection's modules: its command line, the JSON object
# it prints and, when it fails, its own message and exit status.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

TOOL_ARGUMENT_SPEC = dict(
    registry_root=dict(type="path"),
    focus=dict(type="str"),
    lreputil=dict(type="path", default="/usr/bin/lreputil"),
)


def _json_object(text):
    try:
        parsed = json.loads(text)
    except ValueError:
        return None
    return parsed if isinstance(parsed, dict) else None


def _failure_message(status, err):
    # Under --json a failure is {"error": {"message": ..., "exit_status": ...}}.
    error = (_json_object(err) or {}).get("error")
    if isinstance(error, dict) and error.get("message"):
        return error["message"]
    return err.strip() or "lreputil exited with status %d" % status


def run_tool(module, args, stdin=None):
    """Runs lreputil --json with the module's registry options and ``args``.

    Returns the exit status, the JSON object printed on standard output (None when
    there is none, as after most failures) and the tool's failure message (None on
    success). ``stdin`` is sent whole, with a newline that the tool drops, so that
    a value stays out of the process list."""
    params = module.params
    command = [params["lreputil"], "--json"]
    if params["registry_root"] is not None:
        command += ["--registry-root", params["registry_root"]]
    if params["focus"] is not None:
        command += ["--focus", params["focus"]]
    data = None if stdin is None else stdin + "\n"
    status, out, err = module.run_command(command + args, data=data, binary_data=True)
    return status, _json_object(out), None if status == 0 else _failure_message(status, err)


def fail(module, status, message, **details):
    module.fail_json(msg=message, rc=status, **details)


def run_tool_or_fail(module, args, stdin=None):
    """run_tool, failing the task with the tool's message unless it succeeded."""
    status, printed, message = run_tool(module, args, stdin)
    if status != 0 or printed is None:
        fail(module, status, message or "lreputil printed no JSON object")
    return printed


def value_line(name, value):
    """A value as a diff shows it: one "name=value" line, nothing when not stored."""
    return "" if value is None else "%s=%s\n" % (name, value)
