# A Java installation as a user names it (CIaOsCheckJava), here a stand-in that prints the
# version text of a Java 17 first release.
echo "== check a Java installation (quillon check CIaOsCheckJava)"
mkdir -p "$work/jdk/bin"
printf '#!/bin/sh\necho '"'"'openjdk version "17" 2021-09-14'"'"' >&2\n' > "$work/jdk/bin/java"
chmod +x "$work/jdk/bin/java"
for row in "JAVA_MIN_VERSION=11.0.20" "JAVA_MIN_VERSION=21" "JAVA_MIN_VERSION=11 CHECKJAVAC=yes"; do
  printf '%-40s ' "$row"
  # shellcheck disable=SC2086
  q check CIaOsCheckJava JAVA_HOME="$work/jdk" $row || true
done
printf '%-40s ' "(a folder without Java)"
q check CIaOsCheckJava JAVA_HOME="$work" JAVA_MIN_VERSION=11 || true
