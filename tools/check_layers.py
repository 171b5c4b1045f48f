#!/usr/bin/env python3
"""Guards the layering of the tree.

  check_layers.py includes SOURCE_DIR
      Every source and header of a layer folder includes only files of its own
      layer and the layers below it. Project paths are told by their folder,
      whether or not the file exists yet, in "..." and <...> includes alike;
      a "..." include is looked up beside the including file first, as the
      compiler does.

  check_layers.py no-window-libs BINARY...
      None of the programs needs an X11, EGL or GL library: the sound core
      builds, tests and renders without the window system.
"""
import os
import re
import subprocess
import sys

# Folder prefix -> layer. The longest matching prefix wins, so a subfolder
# may be given a layer of its own.
FOLDER_LAYER = {
	"base": "base",
	"synth": "synth",
	"engine": "engine",
	"wm": "wm",
	"modwin": "modwin",
	"app": "app",
}

# What each layer may include. wm/ stands beside the sound core: it knows
# the framework only, and the module windows join the two.
ALLOWED = {
	"base": {"base"},
	"synth": {"base", "synth"},
	"engine": {"base", "synth", "engine"},
	"wm": {"base", "wm"},
	"modwin": {"base", "synth", "engine", "wm", "modwin"},
	"app": {"base", "synth", "engine", "wm", "modwin", "app"},
}

# Project folders beside the layers that no layer may include.
OUTSIDE = ("tests", "bench", "fuzz", "tools")

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp")

INCLUDE_RE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*([<"])([^>"]+)[>"]')
HAS_INCLUDE_RE = re.compile(r'__has_include(?:_next)?\s*\(\s*([<"])([^>"]+)[>"]')


def layer_of(rel):
	"""The layer a path relative to the source root belongs to, or None."""
	parts = rel.split("/")
	for n in range(len(parts) - 1, 0, -1):
		layer = FOLDER_LAYER.get("/".join(parts[:n]))
		if layer:
			return layer
	return None


def project_path(src_dir, including_rel, kind, name):
	"""The include as a path relative to the source root, or None when it is
	not a path of the project (a system or third-party header)."""
	name = name.strip()
	if name.startswith("/"):
		rel = os.path.relpath(os.path.normpath(name), src_dir)
		return None if rel.startswith("..") else rel.replace(os.sep, "/")
	candidates = []
	if kind == '"':
		here = os.path.dirname(including_rel)
		candidates.append(os.path.normpath(os.path.join(here, name)))
	candidates.append(os.path.normpath(name))
	for rel in candidates:
		if rel.startswith(".."):
			continue
		if os.path.isfile(os.path.join(src_dir, rel)):
			return rel.replace(os.sep, "/")
	# A file that does not exist (yet, or in this checkout) still names its
	# folder: judge it by that, so a wrong include cannot hide behind a typo
	# or a file another branch adds.
	for rel in candidates:
		rel = rel.replace(os.sep, "/")
		top = rel.split("/")[0]
		if top in FOLDER_LAYER or top in OUTSIDE:
			return rel
	return None


def check_includes(src_dir):
	src_dir = os.path.abspath(src_dir)
	faults = []
	files = 0
	for folder in sorted(set(FOLDER_LAYER)):
		root = os.path.join(src_dir, folder)
		if not os.path.isdir(root):
			continue
		for dirpath, dirnames, filenames in os.walk(root):
			dirnames.sort()
			for fn in sorted(filenames):
				if not fn.endswith(SOURCE_SUFFIXES):
					continue
				path = os.path.join(dirpath, fn)
				rel = os.path.relpath(path, src_dir).replace(os.sep, "/")
				layer = layer_of(rel)
				files += 1
				with open(path, encoding="utf-8", errors="replace") as f:
					lines = f.read().splitlines()
				for lineno, line in enumerate(lines, 1):
					found = []
					m = INCLUDE_RE.match(line)
					if m:
						found.append(m.groups())
					found += HAS_INCLUDE_RE.findall(line)
					for kind, name in found:
						target = project_path(src_dir, rel, kind, name)
						if target is None:
							continue
						top = target.split("/")[0]
						tlayer = layer_of(target)
						if top in OUTSIDE:
							faults.append("%s:%d: the %s/ layer includes %s, which is not part of any layer"
								% (rel, lineno, layer, target))
						elif tlayer and tlayer not in ALLOWED[layer]:
							faults.append("%s:%d: the %s/ layer includes %s of the %s/ layer above it"
								% (rel, lineno, layer, target, tlayer))
	for fault in faults:
		print(fault)
	if files == 0:
		print("check_layers: no sources found under %s" % src_dir)
		return 1
	print("check_layers: %d files, %d includes that run up a layer" % (files, len(faults)))
	return 1 if faults else 0


WINDOW_LIB_RE = re.compile(r"^lib(X11|xcb|Xext|Xi|Xrandr|Xfixes|Xrender|Xcursor|Xinerama|EGL|GL|GLESv1_CM|GLESv2|GLX|OpenGL|gbm|wayland-[a-z]+|drm)(\.so|-)")


def check_no_window_libs(binaries):
	faults = 0
	for b in binaries:
		r = subprocess.run(["readelf", "-d", "-W", b], capture_output=True, text=True)
		if r.returncode != 0:
			print("%s: readelf failed: %s" % (b, r.stderr.strip()))
			faults += 1
			continue
		needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout)
		if not needed:
			print("%s: no NEEDED entries: not a dynamically linked program?" % b)
			faults += 1
			continue
		bad = [n for n in needed if WINDOW_LIB_RE.match(n)]
		for n in bad:
			print("%s needs %s" % (b, n))
		faults += len(bad)
	print("check_layers: %d programs, %d window-system libraries linked" % (len(binaries), faults))
	return 1 if faults else 0


def main(argv):
	if len(argv) == 3 and argv[1] == "includes":
		return check_includes(argv[2])
	if len(argv) >= 3 and argv[1] == "no-window-libs":
		return check_no_window_libs(argv[2:])
	print(__doc__.strip())
	return 2


if __name__ == "__main__":
	sys.exit(main(sys.argv))
