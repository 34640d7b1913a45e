#!/usr/bin/env python3
# Tells what has the keyboard focus in the page, as a screen reader finds it
# through AT-SPI: for each line read on standard input, one JSON line
# {"role": ..., "name": ...} of the page's focused object ({"role": "",
# "name": ""} when nothing in the page has the focus, {"page": false,
# "apps": [[name, children], ...]} while no page is there yet). Ends when
# its input closes.
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

FOCUSED = Atspi.MatchRule.new(
    Atspi.StateSet.new([Atspi.StateType.FOCUSED]), Atspi.CollectionMatchType.ALL,
    {}, Atspi.CollectionMatchType.NONE, [], Atspi.CollectionMatchType.NONE,
    [], Atspi.CollectionMatchType.NONE, False)


def find_page(node, depth=0):
    if depth > 10:
        return None
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = find_page(child, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def focused():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        page = find_page(app) if app is not None else None
        if page is None:
            continue
        matches = page.get_collection_iface().get_matches(FOCUSED, Atspi.CollectionSortOrder.CANONICAL, 0, True)
        if not matches:
            return {'role': '', 'name': ''}
        node = matches[-1]
        return {'role': node.get_role_name(), 'name': node.get_name() or ''}
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    return {'page': False, 'apps': [(a.get_name(), a.get_child_count()) for a in apps if a is not None]}


def main():
    for _ in sys.stdin:
        try:
            answer = focused()
        except Exception as error:  # a page that is being replaced
            answer = {'error': str(error)}
        print(json.dumps(answer), flush=True)


if __name__ == '__main__':
    main()
