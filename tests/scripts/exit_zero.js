print("done early");
exit();
print("not reached");
