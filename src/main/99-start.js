// Last part of the script: every pane's declarations above are in place
// before anything runs.
bootPage();
