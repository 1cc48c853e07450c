# -*- coding: utf-8 -*-
# The options by which every module of the collection reaches the host's registry
# through lreputil.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  registry_root:
    description:
      - The registry root, as C(lreputil --registry-root) takes it.
      - The tool's own default (the host's registry) when not given.
    type: path
  focus:
    description:
      - The focus directory under the registry root, as C(lreputil --focus) takes it.
    type: str
  lreputil:
    description:
      - The path of the lreputil program on the managed host.
    type: path
    default: /usr/bin/lreputil
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Every rule (which value is an integer, what a job's section is, which value is
    a secret) is lreputil's, which asks the job-context library; the module only
    runs it and reads its JSON.
  - A value named as a secret (C(sPassword)) shows as C(********) in results and
    diffs, as lreputil shows it.
"""
