var beforeThrow = true;
throw new Error("thrown in lib/throws.js");
