// The array predicates: see object_records.h for the record.
