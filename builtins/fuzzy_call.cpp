// fuzzy_call/2: weighted evidence over db/2.
