#!/usr/bin/env bash
# Builds a synthetic home folder for measuring sizes on disk:
#   bench/make-tree.sh DIR [FILES]
# makes DIR/home holding about FILES small files (default 100000) in the
# shapes a real home has: many node_modules copies (deep and wide, some
# hard-linked like a package store), a flat browser cache, git object
# folders, a mail folder, a wide-and-deep documents tree, a long chain of
# single folders, symbolic links (dangling, looping, to a big folder) and a
# few large and sparse files made with fallocate and truncate.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 DIR [FILES]" >&2
  exit 2
fi
dir=$1
files=${2:-100000}
home=$dir/home
if [[ -e $home ]]; then
  echo "$home exists already" >&2
  exit 1
fi
mkdir -p "$home"

# Starting a process is slow on a busy machine, so small files are written
# with shell built-ins and folders are made in batches.
declare -A payloads
# make_files FOLDER COUNT BYTES: COUNT files of BYTES bytes each, named
# f0, f1, ...; FOLDER must exist.
make_files() {
  local folder=$1 count=$2 bytes=$3 i
  if [[ -z ${payloads[$bytes]:-} ]]; then printf -v "payloads[$bytes]" '%*s' "$bytes" ''; fi
  local data=${payloads[$bytes]}
  for ((i = 0; i < count; i++)); do printf '%s' "$data" >"$folder/f$i"; done
}
# make_many_files FOLDER COUNT BYTES: the same for one big folder, in one
# process.
make_many_files() {
  mkdir -p "$1"
  head -c $(($2 * $3)) /dev/zero | split -a 7 -d -b "$3" - "$1/f"
}
# make_folders PATH...: every folder at once.
make_folders() { printf '%s\0' "$@" | xargs -0 mkdir -p; }

# One node_modules folder of 200 packages (24 files in 9 folders each, up
# to four levels down) with a .bin of links into them.
node_modules=$dir/template-node_modules
package_folders=(lib/internal/util lib/internal/helpers dist/esm dist/cjs src test/fixtures/data)
folders=("$node_modules/.bin")
for i in {1..200}; do
  for f in "${package_folders[@]}"; do folders+=("$node_modules/pkg$i/$f"); done
done
make_folders "${folders[@]}"
for i in {1..200}; do
  package=$node_modules/pkg$i
  make_files "$package/lib" 6 1800
  make_files "$package/lib/internal/util" 4 700
  make_files "$package/lib/internal/helpers" 3 5200
  make_files "$package/dist/esm" 3 9000
  make_files "$package/dist/cjs" 3 9100
  make_files "$package/src" 2 4100
  make_files "$package/test/fixtures/data" 2 300
  printf '{"name":"pkg%d"}\n' "$i" >"$package/package.json"
  : >"$package/.npmignore"
  if ((i % 10 == 0)); then ln -s "../pkg$i/lib/f0" "$node_modules/.bin/tool$i"; fi
done
ln -s ../pkg-removed/lib/cli.js "$node_modules/.bin/dangling"
per_node_modules=$(find "$node_modules" -type f | wc -l)

# Half of the files sit in projects; every fifth project's node_modules is
# hard-linked from a shared store, as pnpm does.
projects=$(((files / 2 + per_node_modules - 1) / per_node_modules))
mkdir -p "$home/.local/share/pnpm/store"
cp -r "$node_modules" "$home/.local/share/pnpm/store/node_modules"
folders=()
for ((p = 1; p <= projects; p++)); do
  folders+=("$home/projects/project$p/src/components" "$home/projects/project$p/.git/refs/heads")
done
make_folders "${folders[@]}"
for ((p = 1; p <= projects; p++)); do
  project=$home/projects/project$p
  make_files "$project/src/components" 12 2500
  if ((p % 5 == 0)); then
    cp -al "$home/.local/share/pnpm/store/node_modules" "$project/node_modules" &
  else
    cp -r "$node_modules" "$project/node_modules" &
  fi
  if ((p % 4 == 0)); then wait; fi
done
wait
rm -rf "$node_modules"

# Git objects of one big repository: 256 fan-out folders.
objects_total=$((files / 10))
objects=$home/projects/project1/.git/objects
fanout=()
for ((i = 0; i < 256; i++)); do printf -v name '%s/%02x' "$objects" "$i"; fanout+=("$name"); done
make_folders "${fanout[@]}"
for folder in "${fanout[@]}"; do make_files "$folder" $((objects_total / 256)) 900; done

# A flat browser cache and thumbnails.
make_many_files "$home/.cache/browser/Default/Cache/Cache_Data" $((files / 10)) 6000
make_many_files "$home/.cache/thumbnails/normal" $((files / 50)) 12000
make_many_files "$home/.cache/thumbnails/large" $((files / 100)) 30000

# Mail: twenty folders of messages.
make_folders "$home/.local/share/mail/folder"{1..20}/cur
for m in {1..20}; do make_files "$home/.local/share/mail/folder$m/cur" $((files / 200)) 3500; done

# Documents: four folders wide, five levels deep, files at every level.
documents_files=$((files / 10))
per_folder=$((documents_files / 1365 + 1))
documents=()
list_documents() {
  documents+=("$1")
  (($2 < 5)) || return 0
  local k
  for k in a b c d; do list_documents "$1/$k" $(($2 + 1)); done
}
list_documents "$home/Documents" 0
make_folders "${documents[@]}"
for folder in "${documents[@]}"; do make_files "$folder" "$per_folder" 2100; done

# A long chain of single folders, each with two files.
chain=$home/.local/share/deep
mkdir -p "$chain$(printf '/d%.0s' {1..200})"
for i in {1..200}; do
  chain=$chain/d
  printf 'level %d\n' "$i" >"$chain/a"
  printf 'level %d, again\n' "$i" >"$chain/b"
done

# Large files (allocated, not written) and a sparse disk image.
mkdir -p "$home/Videos" "$home/VMs"
for v in 1 2 3; do fallocate -l 256M "$home/Videos/movie$v.mkv"; done
truncate -s 20G "$home/VMs/disk.img"
dd if=/dev/zero of="$home/VMs/disk.img" bs=1M count=8 seek=4096 conv=notrunc status=none

# Symbolic links that a measurement must not follow.
mkdir -p "$home/.config/app"
ln -s "$home/Videos" "$home/Desktop-videos"
ln -s /nonexistent/target "$home/.config/app/dangling"
ln -s loop-b "$home/.config/app/loop-a"
ln -s loop-a "$home/.config/app/loop-b"
ln -s ../.. "$home/.config/app/up"

count=$(find "$home" -type f | wc -l)
folders=$(find "$home" -type d | wc -l)
echo "made $home: $count files, $folders folders, $(du -s -B1 "$home" | cut -f1) bytes on disk"
