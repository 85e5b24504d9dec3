# CIaOsFile: the installed tree as script objects.
echo "== the installed tree walked, measured and edited as file objects (steps/15-file.js)"
# A tool that carries its version texts as marker records, as the maker's builds do.
printf '#!/bin/sh\n# #[%%]ZOLFileVersion: 6.4.2\0#[%%]ZOLProductVersion: 642\0#[%%]ZOLPlatform: linux-x86_64\0#[%%]ZOLSpecialBuild: demo\0\n' \
  > "$target/app/bin/tool"
q script "$here/steps/15-file.js" "$target"
