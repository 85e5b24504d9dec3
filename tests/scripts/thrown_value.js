// Not every thrown value is an Error; the report still names it.
throw "plain text thrown";
