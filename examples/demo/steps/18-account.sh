# Account objects from a script, in the temporary system root that 02-accounts.sh made.
echo "== users and groups as script objects in $work/root"
q --root "$work/root" script "$here/steps/18-account.js"
