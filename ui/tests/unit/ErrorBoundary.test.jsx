import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from '../../src/ErrorBoundary.jsx';

function Thrower({ value }) {
  throw value;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('ErrorBoundary', () => {
  it('renders its children while nothing throws', () => {
    render(
      <ErrorBoundary>
        <p>player</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('player')).toBeInTheDocument();
  });

  it.each([
    ['an Error shows its message', new Error('bars went missing'), 'bars went missing'],
    ['a value without a message shows an empty block', 'plain text', ''],
    ['null shows an empty block', null, ''],
  ])('%s', (_name, thrown, message) => {
    render(
      <ErrorBoundary>
        <Thrower value={thrown} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Oops!');
    expect(screen.getByText('Something went wrong.')).toBeInTheDocument();
    expect(document.querySelector('pre').textContent).toBe(message);
    expect(screen.getByRole('button', { name: 'Reload Application' })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Uncaught error:', thrown, expect.any(String));
  });
});
