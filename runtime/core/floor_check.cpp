// The body of each floor's link check: the floor's library is linked whole around it, so any
// symbol the floor needs from a floor above is left undefined and the link fails.
