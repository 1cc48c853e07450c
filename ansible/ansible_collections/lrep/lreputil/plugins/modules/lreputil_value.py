# -*- coding: utf-8 -*-
# A registry value present with a value, or absent, through lreputil reg set/unset.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: lreputil_value
short_description: A registry value of an LREP host, present with a value or absent
description:
  - Stores a value in the host's registry with C(lreputil reg set), or removes it
    with C(lreputil reg unset), only when that changes what is stored.
  - lreputil is asked first, with C(--dry-run), what the write would change; in
    check mode nothing more is run.
  - The value reaches lreputil on its standard input, never on its command line.
version_added: 1.0.0
author: LREP developers (@lrep)
extends_documentation_fragment:
  - lrep.lreputil.tool
options:
  key:
    description: The registry key, e.g. C(~ServiceBay/LREP).
    type: str
    required: true
  name:
    description: The value's name, e.g. C(nPort) or C(sPassword).
    type: str
    required: true
  value:
    description:
      - The value to store; required when I(state=present).
      - Never shown by Ansible, since it may be a password; lreputil masks a secret's
        stored value too.
    type: str
  state:
    description: Whether the value is stored or not.
    type: str
    choices: [present, absent]
    default: present
  type:
    description:
      - How lreputil stores the value. C(auto) as lreputil decides (a name that the
        agent reads as an integer takes only an integer); C(int) as a 32-bit
        integer (C(--int)); C(raw) the text as it stands (C(--raw)).
    type: str
    choices: [auto, int, raw]
    default: auto
"""

EXAMPLES = r"""
- name: The NDMP port of the host
  lrep.lreputil.lreputil_value:
    key: ~ServiceBay/LREP
    name: nPort
    value: "10000"

- name: The NDMP password, from the vault
  lrep.lreputil.lreputil_value:
    key: ~ServiceBay/LREP
    name: sPassword
    value: "{{ vault_ndmp_password }}"

- name: No block size of the application's own
  lrep.lreputil.lreputil_value:
    key: ~ServiceBay/LREP/App7_3/59/1234
    name: nLREPBlockSize
    state: absent
"""

RETURN = r"""
old_value:
  description: The value before, as lreputil shows it (a secret masked); null when not stored.
  returned: always
  type: raw
value:
  description: The value now, as lreputil shows it; null when absent.
  returned: always
  type: raw
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.lrep.lreputil.plugins.module_utils.lreputil import (
    TOOL_ARGUMENT_SPEC,
    run_tool_or_fail,
    value_line,
)

TYPE_FLAGS = {"auto": [], "int": ["--int"], "raw": ["--raw"]}


def make_present(module):
    params = module.params
    args = ["reg", "set", params["key"], params["name"], "--value-stdin"]
    args += TYPE_FLAGS[params["type"]]
    plan = run_tool_or_fail(module, args + ["--dry-run"], stdin=params["value"])
    changed = plan["result"] != "unchanged"
    if changed and not module.check_mode:
        run_tool_or_fail(module, args, stdin=params["value"])
    return changed, plan["old_value"], plan["value"]


def make_absent(module):
    params = module.params
    args = ["reg", "unset", params["key"], params["name"], "--missing-ok"]
    done = run_tool_or_fail(module, args + (["--dry-run"] if module.check_mode else []))
    return done["result"] != "not stored", done["old_value"], None


def value_diff(key, name, changed, before, after):
    header = "%s %s" % (key, name)
    lines = [value_line(name, before), value_line(name, after)]
    # A secret is masked on both sides: say that it changed.
    if changed and lines[0] == lines[1]:
        lines[1] = lines[1].rstrip("\n") + " (a new value)\n"
    return dict(before_header=header, after_header=header, before=lines[0], after=lines[1])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            key=dict(type="str", required=True, no_log=False),
            name=dict(type="str", required=True),
            value=dict(type="str", no_log=True),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            type=dict(type="str", choices=list(TYPE_FLAGS), default="auto"),
            **TOOL_ARGUMENT_SPEC
        ),
        required_if=[("state", "present", ["value"])],
        supports_check_mode=True,
    )
    make = make_present if module.params["state"] == "present" else make_absent
    changed, before, after = make(module)
    name = module.params["name"]
    result = dict(changed=changed, old_value=before, value=after)
    if module._diff:
        result["diff"] = value_diff(module.params["key"], name, changed, before, after)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
