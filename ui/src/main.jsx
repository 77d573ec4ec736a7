import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import 'bootstrap/dist/css/bootstrap.min.css';
import 'bootstrap-icons/font/bootstrap-icons.css';
import './styles/app.css';
import { ErrorBoundary } from './ErrorBoundary.jsx';
import { PlayerApp } from './PlayerApp.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <ErrorBoundary>
      <PlayerApp />
    </ErrorBoundary>
  </StrictMode>,
);
