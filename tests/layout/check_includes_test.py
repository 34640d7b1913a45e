"""scripts/check-includes on this tree and on copies of it with an include
planted that points up the library graph, or across to a folder not linked,
and with a link planted that no source of the linking folder includes."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(sys.argv[1])
ROOT = pathlib.Path(sys.argv[2])


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True, timeout=60)


class CheckIncludes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.copy = pathlib.Path(cls.scratch.name) / 'tree'
        cls.copy.mkdir()
        for folder in ROOT.iterdir():
            if folder.is_dir() and (folder / 'CMakeLists.txt').exists() and folder.name not in ('tests', 'bench', 'build'):
                shutil.copytree(folder, cls.copy / folder.name,
                                ignore=lambda _, names: [n for n in names if n.startswith('build')])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_this_tree_passes(self):
        for root in (ROOT, self.copy):
            result = run(root)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_planted_include_fails_and_is_named(self):
        cases = [
            ('url/url.cpp', 'shell/state.h'),             # up: the URL library sits below the shell
            ('workspace/files.cpp', 'service/session.h'),  # up: service links workspace, not the reverse
            ('agent/sidecar.h', 'collab/groups.h'),        # across: agent does not link collab
            ('platform/io_error.h', 'app/register_all.h'),  # up: nothing links the executable
        ]
        for path, target in cases:
            with self.subTest(path=path, target=target):
                source = self.copy / path
                original = source.read_text()
                source.write_text(original + f'\n#include "{target}"\n')
                try:
                    result = run(self.copy)
                finally:
                    source.write_text(original)
                self.assertEqual(result.returncode, 1, result.stderr)
                line = original.count('\n') + 2
                self.assertIn(f'{path}:{line}: includes "{target.split("/")[0]}/"', result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_a_link_removed_from_cmake_makes_its_includes_fail(self):
        cmake = self.copy / 'workspace' / 'CMakeLists.txt'
        original = cmake.read_text()
        cmake.write_text(original.replace('velorin_request ', ''))
        try:
            result = run(self.copy)
        finally:
            cmake.write_text(original)
        self.assertEqual(result.returncode, 1)
        self.assertIn('workspace/entries.cpp', result.stderr)
        self.assertIn('includes "request/"', result.stderr)

    def test_a_link_no_source_includes_fails_and_is_named(self):
        cases = [
            # a folder below linked for nothing: url/ never includes context/
            ('url', 'velorin_platform nlohmann_json::nlohmann_json PRIVATE', 'velorin_platform velorin_context nlohmann_json::nlohmann_json PRIVATE', 'velorin_context', 'context'),
            # a folder reached anyway through another link: collab/ gets service's code through nothing it includes
            ('collab', 'PUBLIC velorin_workspace', 'PUBLIC velorin_service velorin_workspace', 'velorin_service', 'service'),
        ]
        for folder, old, new, target, linked in cases:
            with self.subTest(folder=folder, target=target):
                cmake = self.copy / folder / 'CMakeLists.txt'
                original = cmake.read_text()
                self.assertIn(old, original)
                cmake.write_text(original.replace(old, new))
                try:
                    result = run(self.copy)
                finally:
                    cmake.write_text(original)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f'{folder}/CMakeLists.txt:', result.stderr)
                self.assertIn(f'{folder}/ links {target}, but none of its sources includes "{linked}/"', result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
