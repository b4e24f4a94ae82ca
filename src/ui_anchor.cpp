// Keeps orvanta_ui a valid library while it has no screens of its own.
