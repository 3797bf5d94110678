import { mountPage } from '../ui/mountPage';

// The annotation overlay is transparent until a pen draws on it.
mountPage(null);
