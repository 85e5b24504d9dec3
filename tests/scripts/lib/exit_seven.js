print("in loaded script");
exit(7);
