var innerFrom = "lib/nested";
