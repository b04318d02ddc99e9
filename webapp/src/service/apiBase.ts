import { API_HOST } from '../config';

export const API_BASE_URL = `https://${API_HOST}/api`;
