print("never runs");
var x = ;
