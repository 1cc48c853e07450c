# -*- coding: utf-8 -*-
# The host's LREP jobs, registry findings and block sizes as facts, from lreputil.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: lreputil_facts
short_description: The LREP jobs, registry findings and block sizes of a host as facts
description:
  - Sets the fact C(lreputil) from C(lreputil job list), C(lreputil reg check) and
    C(lreputil job block-size) of each job that lreputil can read.
  - A job with a problem, or a finding, is a fact like any other; the task fails
    only when lreputil cannot read the registry at all.
version_added: 1.0.0
author: LREP developers (@lrep)
extends_documentation_fragment:
  - lrep.lreputil.tool
attributes:
  diff_mode:
    support: none
  facts:
    support: full
"""

EXAMPLES = r"""
- name: What lreputil knows of each host
  lrep.lreputil.lreputil_facts:

- name: The jobs that will copy in full
  ansible.builtin.debug:
    msg: "{{ lreputil.jobs | selectattr('force_full', 'equalto', 1) | map(attribute='section') }}"
"""

RETURN = r"""
ansible_facts:
  description: The fact C(lreputil).
  returned: always
  type: dict
  contains:
    lreputil:
      description:
        - C(jobs) as C(lreputil job list --json) lists them (a job it cannot read
          with its C(problem)); C(findings) as C(lreputil reg check --json) lists
          them; C(block_sizes), by section, C(lreputil job block-size --json) of
          each job without a problem (or its C(problem)); C(messages), what
          lreputil said of what it found.
      type: dict
      returned: always
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.lrep.lreputil.plugins.module_utils.lreputil import (
    TOOL_ARGUMENT_SPEC,
    fail,
    run_tool,
)


def survey(module, args, messages):
    """What the tool printed; exit status 1 with a whole report is a host with
    problems (kept in ``messages``), anything else a failure of the task."""
    status, report, message = run_tool(module, args)
    if report is None or status not in (0, 1):
        fail(module, status, message or "lreputil printed no JSON object")
    if message:
        messages.append(message)
    return report


def block_size(module, section, messages):
    report, message = run_tool(module, ["job", "block-size", "--section", section])[1:]
    if report is None:
        return dict(problem=message)
    if message:
        messages.append(message)
    return report


def main():
    module = AnsibleModule(argument_spec=dict(TOOL_ARGUMENT_SPEC), supports_check_mode=True)
    messages = []
    jobs = survey(module, ["job", "list"], messages)["jobs"]
    findings = survey(module, ["reg", "check"], messages)["findings"]
    block_sizes = dict(
        (job["section"], block_size(module, job["section"], messages))
        for job in jobs
        if job["problem"] is None
    )
    facts = dict(jobs=jobs, findings=findings, block_sizes=block_sizes, messages=messages)
    module.exit_json(changed=False, ansible_facts=dict(lreputil=facts))


if __name__ == "__main__":
    main()
